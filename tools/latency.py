#!/usr/bin/python3
"""Latency of the running service, loopback only. This script is both the u-blox receiver (port 5555
of a loopback address of its own; the simulator's frames NAV-TIMEGPS, NAV-POSECEF, RXM-SFRBX) and the
VRX device (port 7777, TRIVE frames), and runs the service in VRX mode against them. The frames of
every epoch are made before the service starts, and one thread plays both devices: the TRIVE epoch k
at T0 + k/speed, the receiver epoch k half a period later. The clock of an epoch starts when sendall
of the receiver's last byte returned and stops when the receive that completes the 1075 frame of that
epoch (matched by its epoch time) returned (time.perf_counter); nothing else runs in this process in
between. The service works on the GPS time of the data, so --speed (simulated seconds per wall
second, default 5) shortens the run: 600 epochs take about two minutes.
It prints the median, the 99th percentile and the maximum over --epochs answered epochs (default 600,
after --warmup left out) and the load average before and after. With --nmea each epoch starts with
NMEA sentences the service's parser refuses (VTG, ZDA), as a real u-blox stream carries them.
Exit status 1 when the p99 is not under --goal ms (default 5), 2 when the run itself failed.
    tools/latency.py [--epochs N] [--speed S] [--corvane PATH] [--log FILE] [--nmea]"""
import argparse
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(TOOLS)
sys.path.insert(0, os.path.join(TOOLS, "sim"))

from gnss_sim import cli, gpstime, receiver, rtcm3, trive  # noqa: E402

RECEIVER_PORTS = (5555, 6001, 10010, 14006)  # the ports the service takes for a local u-blox receiver
VRX_PORT = 7777
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"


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


class FrameReader:
    """Cuts what the service writes back into RTCM 3 frames; each complete 1075 frame is reported
    with its epoch time (ms of the GPS week) and the time of the receive that completed it."""

    def __init__(self):
        self.buf = b""
        self.frames = 0
        self.bad = 0

    def feed(self, data, now):
        self.buf += data
        done = []
        k = 0
        buf = self.buf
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
            if n >= 7 and ((f[3] << 4) | (f[4] >> 4)) == 1075:
                # DF004 follows the message number (12 bits) and the station id (12 bits)
                bits = int.from_bytes(f[3:10], "big")
                done.append(((bits >> (56 - 54)) & 0x3FFFFFFF, now))
            k = start + 6 + n
        self.buf = buf[k:]
        return done


def percentile(values, q):
    s = sorted(values)
    pos = (len(s) - 1) * q
    lo = int(pos)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (pos - lo)


def accept(listener, what, limit_s):
    listener.settimeout(limit_s)
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        fail("the service did not connect to the %s" % what)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return conn


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--epochs", type=int, default=600, help="answered epochs measured (default 600)")
    p.add_argument("--speed", type=float, default=5.0, help="simulated seconds per wall second (default 5)")
    p.add_argument("--address", default=None, help="loopback address of the receiver and the VRX device "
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
    p.add_argument("--goal", type=float, default=5.0, help="p99 goal in ms (default 5)")
    args = p.parse_args(argv)
    if args.epochs < 10:
        fail("--epochs must be at least 10")
    if not 0.5 <= args.speed <= 20:
        fail("--speed must lie in 0.5..20")
    if not os.access(args.corvane, os.X_OK):
        fail("no service executable at %s (tools/demo.sh builds it)" % args.corvane)
    start = cli.start_time("latency.py", args)
    total = args.epochs + args.warmup + 20  # a few epochs answered late or not at all
    nav_path, sp3_path = cli.DEFAULT_NAV, cli.DEFAULT_SP3
    if total + 60 > 7200 - (start - gpstime.parse("2021-04-28 18:00:00")):
        # The demo products reach 2 h from 18:00; longer runs take the whole products of
        # tests/data/recordings.
        shared = os.environ.get("CORVANE_SHARED_DATA", os.path.join(REPO, "tests", "data", "recordings"))
        nav_path = os.path.join(shared, "rinex", "brdc1180.21n")
        sp3_path = os.path.join(shared, "sp3", "COD0MGXFIN_20211180000_01D_05M_ORB.SP3")
    nav = cli.load_nav("latency.py", nav_path)
    corrections = trive.CorrectionSource(nav, cli.load_sp3("latency.py", sp3_path))
    if not corrections.covers(start):
        fail("the products do not cover %s" % args.start)
    source = receiver.ReceiverSource(nav, "ublox", receiver.DEFAULT_POSITION)
    print("latency.py: making %d epochs of frames" % total)
    sys.stdout.flush()
    epochs = []  # (tow ms, receiver bytes, TRIVE bytes)
    for k in range(total):
        t = start + k
        ep = corrections.epoch(t)
        if ep is None:
            fail("the products end at %s" % gpstime.to_text(t))
        _, tow = gpstime.week_tow(t)
        frames = source.frames(t)
        if args.nmea:
            frames = refused_sentences(tow) + frames
        epochs.append((int(round(tow * 1000)), frames, trive.encode_frames(ep)))

    address = args.address or cli.own_address()
    if address == "127.0.0.1":
        cli.wait_ports_free("latency.py", (args.receiver_port, VRX_PORT), args.wait_ports)
    listeners = []
    for port in (args.receiver_port, VRX_PORT):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((address, port))
        except OSError as e:
            fail("cannot listen on %s:%d: %s" % (address, port, e))
        s.listen(1)
        listeners.append(s)

    load_before = os.getloadavg()
    work = tempfile.mkdtemp(prefix="corvane-latency-")
    os.mkdir(os.path.join(work, "log"))
    service = None
    conns = []
    latencies, late = [], 0
    reader = FrameReader()
    answered = set()
    try:
        with open(os.path.join(work, "corvane.out"), "wb") as out:
            service = subprocess.Popen(
                [args.corvane, "-d", "tcp:%s:%d" % (address, args.receiver_port), "-M",
                 "tcp:%s:%d" % (address, VRX_PORT), "-s", "m",
                 "-P", POSITION, "-R", "NOV850          NONE", "-a",
                 os.path.join(REPO, "data", "demo", "cfgs", "igs14.atx"), "-p", os.path.join(work, "log") + "/"],
                cwd=work, stdout=out, stderr=subprocess.STDOUT)
        rconn = accept(listeners[0], "receiver port", 30)
        conns.append(rconn)
        vconn = accept(listeners[1], "VRX port", 30)
        conns.append(vconn)
        period = 1.0 / args.speed
        t0 = time.perf_counter()
        sent = {}  # tow ms -> time the receiver's epoch was written
        log = open(args.log, "w") if args.log else None
        print("latency.py: %d epochs at speed %g from %s GPST" % (total, args.speed, gpstime.to_text(start)))
        sys.stdout.flush()

        def take(until):
            """Reads the service's frames until the perf_counter time until."""
            nonlocal late
            while True:
                left = until - time.perf_counter()
                if left <= 0:
                    return True
                ready, _, _ = select.select([rconn], [], [], left)
                if not ready:
                    continue
                data = rconn.recv(65536)
                now = time.perf_counter()
                if not data:
                    return False
                for tow_ms, arrived in reader.feed(data, now):
                    if tow_ms not in sent or tow_ms in answered:
                        continue
                    answered.add(tow_ms)
                    latency = max(0.0, arrived - sent[tow_ms])
                    if len(answered) <= args.warmup:
                        continue
                    if tow_ms != last_sent[0]:
                        late += 1  # answered after a later epoch had been written
                    latencies.append(latency)
                    if log:
                        log.write("%.3f %.3f\n" % (tow_ms / 1000.0, latency * 1e3))

        last_sent = [None]
        for k, (tow_ms, frames, trive_frames) in enumerate(epochs):
            if len(latencies) >= args.epochs or service.poll() is not None:
                break
            if not take(t0 + k * period):
                break
            vconn.sendall(trive_frames)
            if not take(t0 + (k + 0.5) * period):
                break
            rconn.sendall(frames)
            sent[tow_ms] = time.perf_counter()
            last_sent[0] = tow_ms
        take(time.perf_counter() + 0.5)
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
        for c in conns + listeners:
            c.close()
    load_after = os.getloadavg()
    if len(latencies) < 10:
        fail("only %d epochs answered with a 1075 frame (console: %s)" % (len(latencies),
                                                                        os.path.join(work, "corvane.out")))
    latencies = latencies[:args.epochs]
    med = statistics.median(latencies) * 1e3
    p99 = percentile(latencies, 0.99) * 1e3
    print("epochs measured: %d (first %d answered left out), receiver epochs written: %d, answered after a "
          "later epoch: %d, frames back: %d (%d with a bad CRC)"
          % (len(latencies), args.warmup, len(sent), late, reader.frames, reader.bad))
    print("last byte of the receiver's epoch -> last byte of the 1075 frame%s: median %.3f ms, p99 %.3f ms, "
          "min %.3f ms, max %.3f ms" % (" (refused NMEA sentences in the stream)" if args.nmea else "",
                                        med, p99, min(latencies) * 1e3, max(latencies) * 1e3))
    ok = p99 < args.goal
    print("goal p99 < %g ms: %s" % (args.goal, "met" if ok else "NOT met"))
    print("load average (1/5/15 min) at the start: %.2f %.2f %.2f, at the end: %.2f %.2f %.2f on %d cores"
          % (load_before + load_after + (os.cpu_count(),)))
    print("service console and logs: %s" % work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
