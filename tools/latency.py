#!/usr/bin/python3
"""Latency of the running service, loopback only: this script is the u-blox receiver on
port 5555 of a loopback address of its own (the simulator's frames: NAV-TIMEGPS, NAV-POSECEF, RXM-SFRBX) and starts a VRX server
(tools/sim/run_sims.py --receiver none, port 7777) on the same GPS-time schedule, then the service
in VRX mode. Per epoch the clock starts when the last byte of the receiver's epoch has been written
(sendall returned) and stops when the last byte of the following 1075 frame arrives back
(time.perf_counter, taken by a reader thread that does nothing else); it prints the median, the
99th percentile and the maximum over --minutes (default 10) and the load average before and after.
With --nmea each epoch starts with NMEA sentences the service's parser refuses (VTG, ZDA), as a
real u-blox stream carries them. Goal: median < 1 ms, p99 < 5 ms (exit status 1 when missed, 2
when the run itself failed).
    tools/latency.py [--minutes M] [--corvane PATH] [--log FILE] [--nmea]"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(TOOLS)
sys.path.insert(0, os.path.join(TOOLS, "sim"))

from gnss_sim import cli, gpstime, receiver, rtcm3  # noqa: E402

RECEIVER_PORTS = (5555, 6001, 10010, 14006)  # the ports the service takes for a local u-blox receiver
VRX_PORT = 7777
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
# The receiver's epoch goes out this long after the VRX server's epoch of the same second, so that the
# correction epoch is in the service before the position message that starts the solution.
OFFSET_S = 0.5


def nmea(body):
    """One NMEA sentence with its checksum and CRLF."""
    sum_ = 0
    for c in body.encode():
        sum_ ^= c
    return ("$%s*%02X\r\n" % (body, sum_)).encode()


def refused_sentences(tow):
    """A course/speed and a date/time sentence of the second tow: sentences the receiver parser skips."""
    day = int(tow // 86400) % 7
    s = tow % 86400
    hms = "%02d%02d%05.2f" % (s // 3600, s // 60 % 60, s % 60)
    return nmea("GPVTG,,T,,M,0.004,N,0.008,K,A") + nmea("GPZDA,%s,%02d,04,2021,00,00" % (hms, 25 + day))


def fail(text):
    sys.stderr.write("latency.py: %s\n" % text)
    sys.exit(2)


class FrameWatch:
    """Reads what the service writes back and notes when a 1075 frame is complete."""

    def __init__(self, conn):
        self.conn = conn
        self.lock = threading.Lock()
        self.armed = False
        self.arrived = None
        self.done = threading.Event()
        self.closed = False
        self.frames = 0
        self.bad = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def arm(self):
        """Waits for the next 1075 frame; its arrival time is kept in self.arrived."""
        with self.lock:
            self.armed = True
            self.arrived = None
            self.done.clear()

    def _run(self):
        buf = b""
        while True:
            try:
                data = self.conn.recv(65536)
            except OSError:
                data = b""
            now = time.perf_counter()
            if not data:
                self.closed = True
                self.done.set()
                return
            buf += data
            k = 0
            seen_1075 = False
            while True:
                start = buf.find(b"\xd3", k)
                if start < 0 or start + 6 > len(buf):
                    k = len(buf) if start < 0 else start
                    break
                n = ((buf[start + 1] & 0x03) << 8) | buf[start + 2]
                if start + 6 + n > len(buf):
                    k = start
                    break
                f = buf[start:start + 6 + n]
                if rtcm3.crc24q(f[:-3]) != int.from_bytes(f[-3:], "big"):
                    self.bad += 1
                    k = start + 1
                    continue
                self.frames += 1
                if n >= 2 and ((f[3] << 4) | (f[4] >> 4)) == 1075:
                    seen_1075 = True
                k = start + 6 + n
            buf = buf[k:]
            if seen_1075:
                with self.lock:
                    if self.armed:
                        self.arrived = now
                        self.armed = False
                        self.done.set()


def percentile(values, q):
    s = sorted(values)
    pos = (len(s) - 1) * q
    lo = int(pos)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (pos - lo)


def wait_line(stream, text, limit_s):
    end = time.monotonic() + limit_s
    seen = []
    while time.monotonic() < end:
        line = stream.readline()
        if not line:
            break
        seen.append(line)
        if text in line:
            return
    fail("the VRX server did not start: %s" % "".join(seen)[-500:])


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--minutes", type=float, default=10.0, help="wall minutes measured (default 10)")
    p.add_argument("--address", default=None, help="loopback address of the receiver and the VRX server "
                   "(default: one of 127.0.0.0/8 picked for this run)")
    p.add_argument("--corvane", default=os.path.join(REPO, "build", "demo-build", "src", "app", "corvane"),
                   help="service executable (default: %(default)s)")
    p.add_argument("--start", default=cli.DEFAULT_START, help="first GPS time served (default %(default)s)")
    p.add_argument("--warmup", type=int, default=5, help="epochs with a 1075 frame left out first (default 5)")
    p.add_argument("--receiver-port", type=int, choices=RECEIVER_PORTS, default=5555,
                   help="port of the receiver this script plays (default 5555)")
    p.add_argument("--wait-ports", type=float, default=600, help="s to wait for busy ports (default 600)")
    p.add_argument("--log", default=None, help="file for one line per epoch: tow, latency in ms")
    p.add_argument("--nmea", action="store_true", help="start each epoch with refused NMEA sentences (VTG, ZDA)")
    p.set_defaults(speed=1.0)
    args = p.parse_args(argv)
    if args.minutes <= 0:
        fail("--minutes must be positive")
    if not os.access(args.corvane, os.X_OK):
        fail("no service executable at %s (tools/demo.sh builds it)" % args.corvane)
    nav = cli.load_nav("latency.py", cli.DEFAULT_NAV)
    start = cli.start_time("latency.py", args)
    source = receiver.ReceiverSource(nav, "ublox", receiver.DEFAULT_POSITION)
    epochs = int(args.minutes * 60)
    # The demo products reach 2 h from 18:00; longer runs take the whole shared products.
    sims_cmd = [sys.executable, os.path.join(TOOLS, "sim", "run_sims.py"), "--receiver", "none",
                "--vrx-port", str(VRX_PORT), "--start", args.start, "--duration", str(epochs + 120)]
    address = args.address or cli.own_address()
    sims_cmd += ["--address", address]
    if epochs + 120 > 7200 - (start - gpstime.parse("2021-04-28 18:00:00")):
        shared = os.environ.get("CORVANE_SHARED_DATA", os.path.join(REPO, "..", "shared", "data"))
        sims_cmd += ["--nav", os.path.join(shared, "rinex", "brdc1180.21n"),
                     "--sp3", os.path.join(shared, "sp3", "COD0MGXFIN_20211180000_01D_05M_ORB.SP3")]
        nav = cli.load_nav("latency.py", os.path.join(shared, "rinex", "brdc1180.21n"))
        source = receiver.ReceiverSource(nav, "ublox", receiver.DEFAULT_POSITION)

    if address == "127.0.0.1":
        cli.wait_ports_free("latency.py", (args.receiver_port, VRX_PORT), args.wait_ports)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind((address, args.receiver_port))
    except OSError as e:
        fail("cannot listen on %s:%d: %s" % (address, args.receiver_port, e))
    listener.listen(1)

    load_before = os.getloadavg()
    work = tempfile.mkdtemp(prefix="corvane-latency-")
    os.mkdir(os.path.join(work, "log"))
    sims = subprocess.Popen(sims_cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    service = None
    conn = None
    try:
        wait_line(sims.stdout, "[vrx] listening", 60)
        threading.Thread(target=lambda: [None for _ in sims.stdout], daemon=True).start()
        # Anchor the VRX schedule: its epoch k goes out at t0 + k.
        probe = socket.create_connection((address, VRX_PORT), timeout=10)
        t0 = time.perf_counter()
        probe.recv(1)
        probe.close()
        with open(os.path.join(work, "corvane.out"), "wb") as out:
            service = subprocess.Popen(
                [args.corvane, "-d", "tcp:%s:%d" % (address, args.receiver_port), "-M",
                 "tcp:%s:%d" % (address, VRX_PORT), "-s", "m",
                 "-P", POSITION, "-R", "NOV850          NONE", "-a",
                 os.path.join(REPO, "data", "demo", "cfgs", "igs14.atx"), "-p", os.path.join(work, "log") + "/"],
                cwd=work, stdout=out, stderr=subprocess.STDOUT)
        listener.settimeout(30)
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            fail("the service did not connect to %s:%d" % (address, args.receiver_port))
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        watch = FrameWatch(conn)
        k = int(time.perf_counter() - t0) + 1
        last = k + epochs
        latencies, missed, answered = [], 0, 0
        log = open(args.log, "w") if args.log else None
        frames = source.frames(start + k)
        print("latency.py: measuring %d epochs (%g min) from %s GPST" % (epochs, args.minutes,
                                                                        gpstime.to_text(start + k)))
        sys.stdout.flush()
        while k < last and service.poll() is None and not watch.closed:
            due = t0 + k + OFFSET_S
            left = due - time.perf_counter()
            if left > 0:
                time.sleep(left)
            _, tow = gpstime.week_tow(start + k)
            if args.nmea:
                frames = refused_sentences(tow) + frames
            watch.arm()
            conn.sendall(frames)
            sent = time.perf_counter()
            watch.done.wait(0.45)
            with watch.lock:
                arrived = watch.arrived
                watch.armed = False
            # A 1075 back before sendall returned counts as no wait at all.
            latency = None if arrived is None else max(0.0, arrived - sent)
            if latency is None:
                if answered:
                    missed += 1
            else:
                answered += 1
                if answered > args.warmup:
                    latencies.append(latency)
                if log:
                    log.write("%d %.3f\n" % (tow, latency * 1e3))
            k += 1
            frames = source.frames(start + k)
        if log:
            log.close()
    finally:
        if service is not None and service.poll() is None:
            service.send_signal(signal.SIGINT)
            try:
                service.wait(30)
            except subprocess.TimeoutExpired:
                service.kill()
                service.wait()
        if conn is not None:
            conn.close()
        listener.close()
        sims.send_signal(signal.SIGINT)
        try:
            sims.wait(30)
        except subprocess.TimeoutExpired:
            sims.kill()
    if len(latencies) < 10:
        fail("only %d epochs answered with a 1075 frame (console: %s)" % (len(latencies),
                                                                        os.path.join(work, "corvane.out")))
    med = statistics.median(latencies) * 1e3
    p99 = percentile(latencies, 0.99) * 1e3
    print("epochs measured: %d (first %d answered left out), epochs without a 1075 frame: %d"
          % (len(latencies), args.warmup, missed))
    print("last byte of the receiver's epoch -> last byte of the 1075 frame%s: median %.3f ms, p99 %.3f ms, "
          "min %.3f ms, max %.3f ms" % (" (refused NMEA sentences in the stream)" if args.nmea else "",
                                        med, p99, min(latencies) * 1e3, max(latencies) * 1e3))
    ok = med < 1.0 and p99 < 5.0
    print("goal median < 1 ms, p99 < 5 ms: %s" % ("met" if ok else "NOT met"))
    load_after = os.getloadavg()
    print("load average (1/5/15 min) at the start: %.2f %.2f %.2f, at the end: %.2f %.2f %.2f on %d cores"
          % (load_before + load_after + (os.cpu_count(),)))
    print("service console and logs: %s" % work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
