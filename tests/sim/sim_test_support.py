"""Shared set-up of the simulator tests: paths of the tools and of the real products, and one run of
the service in VRX mode against the simulators."""
import bisect
import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOLS = os.path.join(REPO, "tools", "sim")
sys.path.insert(0, TOOLS)

SHARED = os.environ.get("CORVANE_SHARED_DATA", os.path.join(REPO, "tests", "data", "recordings"))
NAV = os.path.join(SHARED, "rinex", "brdc1180.21n")
SP3 = os.path.join(SHARED, "sp3", "COD0MGXFIN_20211180000_01D_05M_ORB.SP3")
DEMO = os.path.join(REPO, "data", "demo")


def epoch_times(data):
    """GPS milliseconds of week of every 1075 frame the service wrote, in order."""
    from gnss_sim import rtcm3
    frames, bad = rtcm3.split_frames(data)
    assert bad == 0
    out = []
    for f in frames:
        if ((f[3] << 4) | (f[4] >> 4)) == 1075:
            bits = int.from_bytes(f[3:10], "big")
            out.append((bits >> (56 - 54)) & ((1 << 30) - 1))
    return out


def osr_log(path):
    """{GPS ms of week: {prn: (L1 pseudorange, L2 pseudorange)}} of the service's osr_ lines."""
    epochs = {}
    with open(path) as f:
        for line in f:
            v = line.split("\t")
            if len(v) < 3:
                continue
            sats = {}
            for k in range(3, len(v) - 4, 5):
                sats[int(v[k])] = (float(v[k + 1]), float(v[k + 3]))
            epochs[int(round(float(v[0]) * 1000))] = sats
    return epochs


def decode_with_convbin(data, workdir, date="2021/04/28"):
    """RTKLIB's convbin's reading of RTCM 3 frames (bytes): (the 1005 position, [(t, {prn: {code:
    value}})]) as check_osr.read_obs gives them."""
    import check_osr
    convbin = require_tool("convbin")
    frames = os.path.join(workdir, "decoded.rtcm3")
    with open(frames, "wb") as f:
        f.write(data)
    obs = os.path.join(workdir, "decoded.obs")
    subprocess.run([convbin, "-r", "rtcm3", "-tr", date, "00:00:00", "-o", obs, frames], capture_output=True,
                   check=True)
    return check_osr.read_obs(obs)


def check_served_again(test, run, since, within_s, what, notes):
    """The rover got a 1075 again within `within_s` of the moment `since` (s, as run.back_after() counts it),
    then every epoch to the stop, none twice or backwards; `what` names the moment in the messages."""
    back = run.back_after()
    test.assertIsNotNone(back, "no 1075 reached the rover after %s%s" % (what, notes))
    test.assertLessEqual(back, within_s, "s from %s to the rover's first 1075 after it%s" % (what, notes))
    first = min(t for t, at in zip(run.osr, run.arrived) if at > since)
    test.assertEqual(run.unsolved(first + 1, run.stopped - 2), [], "epochs without OSR after the first" + notes)
    test.assertEqual(run.osr, sorted(set(run.osr)), "an OSR time twice or backwards")


def check_rover_got_logged_frames(test, run, name):
    """The frames the rover got are those the service logged, in the frame log's order (an epoch's frames
    written as the link went half-open may be lost: at most 4), decoded as its osr_ log says, and the OSR
    agree with the products (check_osr.py); `run` has sent, logged, decoded, osr_lines and checked."""
    logged = iter(run.logged)
    test.assertGreater(len(run.sent), 10, name)
    test.assertTrue(all(f in logged for f in run.sent), "%s: frames the service did not log" % name)
    test.assertLessEqual(len(run.logged) - len(run.sent), 4, name)
    compared, differ = against_osr_log(run.decoded, run.osr_lines)
    test.assertEqual(differ, [], name)
    test.assertEqual(run.checked[0], 0, "%s: check_osr.py says:\n%s" % (name, run.checked[1]))


def against_osr_log(decoded, logged):
    """Compares convbin's epochs (decode_with_convbin) with the osr_ log (osr_log): (pseudoranges compared,
    [what differs: an epoch missing from the log, a satellite or a pseudorange off by more than 0.01 m,
    the RINEX millimetres over the MSM5 resolution])."""
    from gnss_sim import gpstime
    compared, differ = 0, []
    for t, sats in decoded:
        ms = int(round(gpstime.week_tow(t)[1] * 1000))
        if ms not in logged:
            differ.append("epoch %d ms not in the osr_ log" % ms)
            continue
        for prn, values in sats.items():
            c1 = next(v for k, v in values.items() if k.startswith("C1"))
            c2 = next(v for k, v in values.items() if k.startswith("C2"))
            if prn not in logged[ms]:
                differ.append("epoch %d ms: G%02d not in the osr_ log" % (ms, prn))
                continue
            l1, l2 = logged[ms][prn]
            if abs(c1 - l1) > 0.01 or abs(c2 - l2) > 0.01:
                differ.append("epoch %d ms G%02d: %.3f %.3f against %.3f %.3f" % (ms, prn, c1, c2, l1, l2))
            compared += 1
    return compared, differ


# An epoch that reached the service later than the next one was due (one interval, 1 s of the data's time)
# beyond what the simulators and relays meant was delivered late: a busy host held it up, not the service.
LATE_DELIVERY_S = 1.0


def deliveries(path, speed=1.0):
    """{(server name, GPS ms of the epoch): s}: how much later than the simulators and relays meant each epoch
    of a server (receiver, vrx, caster) reached the service, in the data's seconds, read from a delivery log
    (run_sims.py's and relay.py's --delivery-log, one file): the server's write after the epoch's schedule,
    and where a relay passed the connection on, its read of the epoch's last byte after that write and its
    hand-on of it after the moment it meant (each on the host's steady clock). An epoch sent on several
    connections keeps the most. A missing file gives none."""
    if not path or not os.path.exists(path):
        return {}
    served, relayed = [], collections.defaultdict(list)
    with open(path) as f:
        for line in f:
            v = line.split()
            if len(v) == 6 and v[0] != "relay":
                served.append((v[0], int(v[1]), float(v[2]), float(v[3]), float(v[4]), int(v[5])))
            elif len(v) == 6:
                relayed[int(v[1])].append((int(v[2]), float(v[3]), float(v[4]), float(v[5])))
    for pieces in relayed.values():
        pieces.sort()
    out = {}
    for name, port, epoch, due, written, end in served:
        late = max(0.0, written - due)
        pieces = relayed.get(port)
        if pieces:
            k = bisect.bisect_left(pieces, (end,))
            if k < len(pieces):
                _, read, meant, sent = pieces[k]
                late += max(0.0, read - written) + max(0.0, sent - meant)
        key = (name, int(round(epoch * 1000)))
        out[key] = max(out.get(key, 0.0), late * speed)
    return out


def held_up(delivered, t, names=("receiver",)):
    """s (data's time) the epoch of GPS time t (s since the GPS epoch) of these servers was delivered late
    (deliveries()), the most of them; 0 when none of them logged it."""
    ms = int(round(t * 1000))
    return max([delivered.get((name, ms), 0.0) for name in names])


def delivered_late(delivered, t, names=("receiver",)):
    """Whether the epoch of GPS time t of one of these servers reached the service late (LATE_DELIVERY_S)."""
    return held_up(delivered, t, names) > LATE_DELIVERY_S


def require(*paths):
    missing = [p for p in paths if not os.path.exists(p)]
    if missing:
        raise SystemExit("missing test data: " + ", ".join(missing))


def require_tool(name):
    path = shutil.which(name)
    if path is None:
        raise SystemExit("missing tool: %s (Debian package rtklib)" % name)
    return path


def wait_listening(p, count, address="127.0.0.1"):
    """Reads the simulators' output until count of them listen on address; their ports by name."""
    ports = {}
    while len(ports) < count:
        line = p.stdout.readline()
        if not line:
            raise AssertionError("the simulators ended early")
        m = re.match(r"\[(\w+)\] listening on %s:(\d+)" % re.escape(address), line)
        if m:
            ports[m.group(1)] = int(m.group(2))
    return ports


ServiceRun = collections.namedtuple("ServiceRun", "record console returncode running delivered")
ServiceRun.__doc__ = """One run of the service: the bytes it wrote back to the simulators (their --record file),
its console (bytes), its exit status, whether it still ran when it was stopped, and how late the simulators
delivered each epoch (deliveries())."""


def run_service_against_sims(corvane, kind, sim_args, until, deadline_s, position, workdir=None):
    """Runs run_sims.py with a kind ("ublox" or "novatel") receiver on an address of this run's own
    (sim_args follow --receiver, --receiver-port, --record and --address), then the service in VRX mode
    on that receiver with its console to a file and its logs in <workdir>/log. Every 0.2 s until
    deadline_s or until the service ends, until(bytes of the record) may stop the run; then the service
    and the simulators get SIGINT. workdir (a fresh temporary directory if None) keeps back.bin (the
    record), console.txt and log/ for the caller."""
    if workdir is None:
        with tempfile.TemporaryDirectory() as tmp:
            return run_service_against_sims(corvane, kind, sim_args, until, deadline_s, position, tmp)
    from gnss_sim import cli
    address = cli.own_address()
    port = 5555 if kind == "ublox" else 3001
    receiver_args = ["-d", "tcp:%s:%d" % (address, port)]
    if kind == "novatel":
        receiver_args = ["-n"] + receiver_args
    record = os.path.join(workdir, "back.bin")
    delivery = os.path.join(workdir, "delivery.log")
    log = os.path.join(workdir, "log")
    os.mkdir(log)
    sims = subprocess.Popen(
        [sys.executable, os.path.join(TOOLS, "run_sims.py"), "--receiver", kind, "--receiver-port", str(port),
         "--record", record, "--delivery-log", delivery, "--address", address, *sim_args],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    console = os.path.join(workdir, "console.txt")
    try:
        wait_listening(sims, 2, address)
        with open(console, "wb") as out:
            service = subprocess.Popen([corvane, *receiver_args, "-M", "tcp:%s:7777" % address, "-s", "m",
                                        "-P", position, "-R", "NOV850          NONE", "-a",
                                        os.path.join(DEMO, "cfgs", "igs14.atx"), "-p", log, "-x"],
                                       cwd=workdir, stdout=out, stderr=subprocess.STDOUT)
            end = time.monotonic() + deadline_s
            while time.monotonic() < end and service.poll() is None:
                if os.path.exists(record):
                    with open(record, "rb") as f:
                        if until(f.read()):
                            break
                time.sleep(0.2)
            running = service.poll() is None
            service.send_signal(signal.SIGINT)
            service.wait(timeout=30)
    finally:
        sims.send_signal(signal.SIGINT)
        sims.communicate(timeout=30)
    with open(console, "rb") as f:
        text = f.read()
    data = b""
    if os.path.exists(record):  # missing when the service never connected; the caller's checks fail
        with open(record, "rb") as f:
            data = f.read()
    speed = float(sim_args[sim_args.index("--speed") + 1]) if "--speed" in sim_args else 1.0
    return ServiceRun(data, text, service.returncode, running, deliveries(delivery, speed))


def fault_peer(address, upstream_port, until_s, fault):
    """A TCP peer (started) on a loopback address in front of a server (the receiver simulator): every
    connection it accepts before `until_s` s from its first one gets the fault (fault(send, gone): sends
    bytes through send(bytes) until the event gone is set, when the client closed; the client's bytes read
    and dropped) and is never closed by the peer; later ones are relayed to the server both ways. Its lines,
    with the Unix time of each, in its `said`: "connection from HOST:PORT faulted at unix T", "... closed
    by its client at unix T", "... relayed at unix T". close() stops it."""
    import socket
    import threading
    from gnss_sim import servers

    class FaultPeer(servers.TcpServer):
        name = "fault peer"

        def __init__(self):
            super().__init__(0, address)
            self.first = None  # Unix time of the first connection
            self.said = []

        def close(self):
            self.stop()

        def say(self, peer, what):
            now = time.time()
            self.said.append((now, "connection from %s:%d %s at unix %.3f" % (peer[0], peer[1], what, now)))

        def handle(self, conn, peer):
            self.first = self.first or time.time()
            if time.time() < self.first + until_s:
                self.say(peer, "faulted")
                gone = threading.Event()
                threading.Thread(target=self.pump, args=(conn, None, gone), daemon=True).start()
                try:
                    fault(conn.sendall, gone)
                except OSError:
                    pass
                if not self.stop_event.is_set():
                    self.say(peer, "closed by its client")
                return
            with socket.create_connection((address, upstream_port), timeout=5) as up:
                self.say(peer, "relayed")
                done = threading.Event()
                threading.Thread(target=self.pump, args=(conn, up, done), daemon=True).start()
                self.pump(up, conn, done)

        def pump(self, source, sink, done):
            """The bytes of source to sink (None: dropped) until either end closes; then done is set."""
            for data in servers.received(source, self.stop_event, done):
                try:
                    if sink is not None:
                        sink.sendall(data)
                except OSError:
                    break
            done.set()

    return FaultPeer().start()

