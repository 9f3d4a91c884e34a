"""Command-line pieces shared by the simulator scripts: products, start time, position, schedule."""
import functools
import os
import signal
import socket
import sys
import time

from . import gpstime, receiver, rinex_nav, servers, sp3, trive

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
DEFAULT_NAV = os.path.join(REPO, "data", "demo", "brdc1180.21n")
DEFAULT_SP3 = os.path.join(REPO, "data", "demo", "COD0MGXFIN_20211180000_01D_05M_ORB.SP3")
DEFAULT_START = "2021-04-28 18:30:00"


def add_product_options(p, sp3_too=True):
    p.add_argument("--nav", default=DEFAULT_NAV, help="RINEX 2 GPS navigation file (default: %(default)s)")
    if sp3_too:
        p.add_argument("--sp3", default=DEFAULT_SP3, help="SP3 precise orbit file, or 'none' for zero orbit "
                       "and clock corrections wherever the navigation file reaches (default: %(default)s)")
    p.add_argument("--time-shift", type=int, default=0, metavar="SECONDS",
                   help="move the products by SECONDS of GPS time, a multiple of 16 (e.g. 277200 puts the "
                        "GPS week end at 19:00 of the demo day); --start is then in the moved time")


def add_time_options(p):
    p.add_argument("--start", default=DEFAULT_START, help="first epoch, GPS time 'YYYY-MM-DD HH:MM:SS' "
                   "(default: %(default)s)")
    p.add_argument("--speed", type=float, default=1.0, help="simulated seconds per wall second (default 1)")
    p.add_argument("--duration", type=float, default=None, help="simulated seconds to serve (default: "
                   "until the products end)")
    p.add_argument("--anchor-unix", type=float, default=None, help="Unix time at which --start is due "
                   "(default: the first connection); a restarted simulator given the same value goes on "
                   "with the same GPS time")


def add_address_option(p):
    p.add_argument("--address", default="127.0.0.1", help="loopback address the servers listen on "
                   "(default %(default)s; any of 127.0.0.0/8)")


def add_trive_options(p):
    p.add_argument("--message", type=int, choices=(4055, 4060), default=4055, help="message number")
    p.add_argument("--service-id", type=int, default=1, help="service id of message 4055 (0..15)")


def fail(prog, text):
    sys.stderr.write("%s: %s\n" % (prog, text))
    sys.exit(2)


def load_nav(prog, path, shift=0):
    """The navigation file, its ephemerides moved by shift seconds of GPS time (--time-shift)."""
    if shift % 16 != 0:
        fail(prog, "--time-shift must be a multiple of 16 s")
    try:
        nav = rinex_nav.read(path)
    except (OSError, ValueError) as e:
        fail(prog, "cannot read navigation file %s: %s" % (path, e))
    return rinex_nav.shifted(nav, shift) if shift else nav


def load_sp3(prog, path, shift=0):
    """The precise orbit, its epochs moved by shift seconds of GPS time (--time-shift)."""
    if path == "none":
        return None
    try:
        orbit = sp3.read(path)
    except (OSError, ValueError) as e:
        fail(prog, "cannot read SP3 file %s: %s" % (path, e))
    if len(orbit.epochs) < 2:
        fail(prog, "SP3 file %s holds no orbit" % path)
    return orbit.shifted(shift) if shift else orbit


def start_time(prog, args):
    try:
        t = gpstime.parse(args.start)
    except ValueError:
        fail(prog, "bad --start %r (use 'YYYY-MM-DD HH:MM:SS')" % args.start)
    if args.speed <= 0:
        fail(prog, "--speed must be positive")
    return float(round(t))


def end_time(start, args):
    return None if args.duration is None else start + args.duration - 1


def correction_producer(source, args):
    """Callable t -> TRIVE frames of epoch t, None outside the products. The last epochs are kept, so
    that the VRX server and the caster serving the same second compute it once."""
    @functools.lru_cache(maxsize=16)
    def produce(t):
        ep = source.epoch(t)
        if ep is None:
            return None
        return trive.encode_frames(ep, msg=args.message, srv_id=args.service_id)
    return produce


def position(prog, text):
    try:
        return receiver.parse_position(text)
    except ValueError as e:
        fail(prog, str(e))


def schedule(start, args):
    return servers.Schedule(start, args.speed, anchor_unix=getattr(args, "anchor_unix", None))


def port_free(port):
    """True when nothing listens on the 127.0.0.1 TCP port."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def own_address():
    """A loopback address of this run alone (the whole 127.0.0.0/8 is local), never 127.0.0.1: the
    service's fixed receiver and VRX ports on it collide with no other run on the machine."""
    import random
    rnd = random.Random("%d-%f" % (os.getpid(), time.time()))
    return "127.%d.%d.%d" % (rnd.randint(1, 254), rnd.randint(0, 255), rnd.randint(1, 254))


def wait_ports_free(prog, ports, limit_s):
    """The receiver and VRX ports are fixed: waits while another run on this machine holds them."""
    end = time.monotonic() + limit_s
    while not all(port_free(p) for p in ports):
        if time.monotonic() >= end:
            fail(prog, "127.0.0.1 ports %s stay in use" % ", ".join(str(p) for p in ports))
        time.sleep(1.0)



class SignalStop:
    """Catches SIGINT and SIGTERM from its making on; wait() returns on one of them or after run_for
    wall seconds. The handlers only set a flag: an Event set from a handler can deadlock when the
    signal comes while the main thread holds the event's lock inside wait()."""

    def __init__(self):
        self.stopped = False
        signal.signal(signal.SIGINT, self._stop)
        signal.signal(signal.SIGTERM, self._stop)

    def _stop(self, *_):
        self.stopped = True

    def wait(self, run_for=None):
        deadline = None if run_for is None else time.monotonic() + run_for
        while not self.stopped and (deadline is None or time.monotonic() < deadline):
            time.sleep(0.05)
