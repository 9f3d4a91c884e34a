#!/usr/bin/python3
"""Endurance run of the service, loopback only: the simulators (tools/sim/run_sims.py: u-blox
receiver, VRX server on 7777, NTRIP caster that drops the connection every --caster-count epochs)
sped up, the service in hybrid mode against them for --minutes of wall time (default 60). Every
--sample s it reads the service's RSS (/proc/<pid>/status VmRSS), threads (/proc/<pid>/task) and
descriptors (/proc/<pid>/fd). At the end it prints the RSS growth after the warm-up, the largest
thread and descriptor counts, and every console line of the service that is an error other than the
expected reconnect lines. Exit status 1 when RSS grows more than --rss-limit kB after the warm-up,
threads or descriptors keep growing, an unexpected error line appears after the first solution, or
the service fails; 2 when the run cannot be set up. The logs stay (in --keep or a temporary folder)
unless a run without --keep passed. It also prints the service's CPU time (user and system, from
/proc/<pid>/stat) per simulated hour after the warm-up; with --strace FILE the service runs under
`strace -f -c` and the syscalls per epoch (per simulated second) are printed from its summary.
--caster-count 0 keeps the caster connection and --text-logs adds the text logs (-x): with both,
the set-up of tools/demo.sh.

The products of tests/data/recordings cover 2021-04-28 18:00-24:00 GPST only (6 simulated hours), so a whole simulated
day is not possible: the speed defaults to 10, lowered to fit the products when --minutes would run
past them (60 minutes: speed 6).
    tools/soak.py [--minutes M] [--speed S] [--corvane PATH] [--rss-limit KB] [--caster-count N]
                  [--text-logs] [--strace FILE]"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(TOOLS)
sys.path.insert(0, os.path.join(TOOLS, "sim"))

from gnss_sim import cli  # noqa: E402

PRODUCTS_START = "2021-04-28 18:00:00"
PRODUCTS_SPAN_S = 6 * 3600
RECEIVER_PORTS = (5555, 6001, 10010, 14006)  # the ports the service takes for a local u-blox receiver
VRX_PORT = 7777
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"

ANSI = re.compile(r"\x1b\[[0-9;]*m")
ERROR = re.compile(r"error|fail|warning|timeout|reconnect|lost|closed|refused|not found|no solution|no SSR data|"
                   r"not avaialble|invalid|not processed|could not|can't|cannot|assert|sanitizer|runtime error|"
                   r"abort|exception", re.IGNORECASE)
# What a dropped caster connection makes the service say: the NTRIP client notices and reconnects; the
# watchdog may meanwhile see a silent NTRIP stream while the receiver goes on.
EXPECTED = re.compile(r"NanoNTRIP::run:: (rx timeout|connection timeout|error  ) - try to reconnect|"
                      r"NTRIP::Connection closed|NanoNTRIP::processHTTP::recvPoll timeout - retry|"
                      r"\[ERROR\] GPS DR: [1-9][0-9.]*, NTRIP DR: 0\.0+ \(connected\)")


def fail(text):
    sys.stderr.write("soak.py: %s\n" % text)
    sys.exit(2)


def sample(pid):
    """(RSS kB, threads, descriptors, CPU s) of a running process, None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        return rss, len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid)), cpu(pid)
    except (OSError, StopIteration, ValueError):
        return None


def cpu(pid):
    """User and system CPU seconds of a process (all its threads)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def traced_child(pid, limit_s=10):
    """The process strace (pid) started, once it runs."""
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                children = f.read().split()
            if children:
                return int(children[0])
        except OSError:
            return None
        time.sleep(0.05)
    return None


def strace_total(path):
    """Total calls of a `strace -c` summary, None when there is none."""
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if parts and parts[-1] == "total":
                    return int(parts[3])
    except (OSError, ValueError, IndexError):
        pass
    return None


class Console:
    """Collects the service's console lines with the wall second they arrived."""

    def __init__(self, stream, path, t0):
        self.lines = []
        self.first_solution = None
        self.t0 = t0
        self.path = path
        self.thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self.thread.start()

    def _run(self, stream):
        with open(self.path, "w") as out:
            for raw in stream:
                line = ANSI.sub("", raw.decode("utf-8", "replace")).rstrip("\r\n")
                t = time.monotonic() - self.t0
                out.write(line + "\n")
                if self.first_solution is None and ("nsv:" in line or "SSR2OSR conversion OK" in line):
                    self.first_solution = t
                if ERROR.search(line):
                    self.lines.append((t, line))


def growth(values):
    """How far the smallest count of the last third lies above the largest of the first third: a count
    that keeps growing, not one that rises for a moment while the caster connection is made again."""
    third = max(1, len(values) // 3)
    return min(values[-third:]) - max(values[:third])


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--minutes", type=float, default=60.0, help="wall minutes (default 60)")
    p.add_argument("--speed", type=float, default=None,
                   help="simulated seconds per wall second (default 10, lowered to fit the 6 h of products)")
    p.add_argument("--caster-count", type=int, default=180,
                   help="epochs (simulated s) before the caster drops the connection (default 180; 0: never)")
    p.add_argument("--text-logs", action="store_true", help="text logs on (log.txtfile, the demo's -x)")
    p.add_argument("--strace", default=None, help="run the service under strace -f -c, summary to this file")
    p.add_argument("--sample", type=float, default=5.0, help="s between samples (default 5)")
    p.add_argument("--warmup", type=float, default=None,
                   help="wall minutes left out of the growth figures (default: the first simulated hour, "
                        "at most a third of the run)")
    p.add_argument("--rss-limit", type=float, default=1024,
                   help="kB of RSS growth allowed after the warm-up; negative: RSS not checked (default 1024)")
    p.add_argument("--address", default=None, help="loopback address of the simulators (default: one of "
                   "127.0.0.0/8 picked for this run, so that parallel runs never share a port)")
    p.add_argument("--corvane", default=os.path.join(REPO, "build", "demo-build", "src", "app", "corvane"),
                   help="service executable (default: %(default)s)")
    p.add_argument("--receiver-port", type=int, choices=RECEIVER_PORTS, default=5555,
                   help="receiver port (default 5555)")
    p.add_argument("--wait-ports", type=float, default=600, help="s to wait for busy ports (default 600)")
    p.add_argument("--keep", default=None, help="directory for the logs (default: a new temporary one)")
    args = p.parse_args(argv)

    wall_s = args.minutes * 60.0
    if wall_s < 30:
        fail("--minutes must be at least 0.5")
    if args.speed is None:
        speed = min(10.0, (PRODUCTS_SPAN_S - 120) / wall_s)
    else:
        speed = args.speed
        if speed <= 0 or speed * wall_s > PRODUCTS_SPAN_S - 120:
            fail("--speed %g for %g minutes needs %.1f simulated hours; the products hold 6"
                 % (speed, args.minutes, speed * wall_s / 3600))
    warmup_s = args.warmup * 60.0 if args.warmup is not None else min(3600.0 / speed, wall_s / 3.0)
    if not os.access(args.corvane, os.X_OK):
        fail("no service executable at %s" % args.corvane)
    shared = os.environ.get("CORVANE_SHARED_DATA", os.path.join(REPO, "tests", "data", "recordings"))
    nav = os.path.join(shared, "rinex", "brdc1180.21n")
    sp3 = os.path.join(shared, "sp3", "COD0MGXFIN_20211180000_01D_05M_ORB.SP3")
    for path in (nav, sp3):
        if not os.path.exists(path):
            fail("missing product %s (set CORVANE_SHARED_DATA)" % path)

    work = args.keep or tempfile.mkdtemp(prefix="corvane-soak-")
    os.makedirs(os.path.join(work, "log"), exist_ok=True)
    print("soak.py: %g wall minutes at speed %g (%.2f simulated hours from %s GPST), %s, warm-up %.1f min; "
          "logs in %s" % (args.minutes, speed, speed * wall_s / 3600, PRODUCTS_START,
                          "caster drop every %d epochs" % args.caster_count if args.caster_count > 0
                          else "caster connection kept", warmup_s / 60, work))
    sys.stdout.flush()

    address = args.address or cli.own_address()
    if address == "127.0.0.1":
        cli.wait_ports_free("soak.py", (args.receiver_port, VRX_PORT), args.wait_ports)
    sims_log = open(os.path.join(work, "simulators.log"), "w")
    sims = subprocess.Popen([sys.executable, os.path.join(TOOLS, "sim", "run_sims.py"), "--nav", nav, "--sp3", sp3,
                             "--start", PRODUCTS_START, "--speed", str(speed), "--receiver-port",
                             str(args.receiver_port), "--vrx-port", str(VRX_PORT), "--caster-port", "0",
                             "--caster-mode", "drop" if args.caster_count > 0 else "ok", "--caster-count",
                             str(args.caster_count), "--address", address],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    service = None
    samples = []
    console = None
    status = None
    try:
        ports = {}
        end = time.monotonic() + 60
        while len(ports) < 3 and time.monotonic() < end:
            line = sims.stdout.readline()
            if not line:
                break
            sims_log.write(line)
            m = re.match(r"\[(\w+)\] listening on %s:(\d+)" % re.escape(address), line)
            if m:
                ports[m.group(1)] = int(m.group(2))
        if len(ports) < 3:
            sims_log.flush()
            fail("the simulators did not start (see %s)" % sims_log.name)

        def drain():
            for line in sims.stdout:
                sims_log.write(line)
            sims_log.flush()
        threading.Thread(target=drain, daemon=True).start()

        cfg = os.path.join(work, "service.cfg")
        with open(cfg, "w") as f:
            f.write("rcv.device = ublox\nrcv.port = tcp:%s:%d\nntrip.server = %s\nntrip.port = %d\n"
                    "sol.ssr_mode = h\nsol.timing_reference = g\nspp.tropopt = UNB3M\nspp.cfgpath = %s\n"
                    "sol.atxfile = %s\nsol.antname = \"NOV850          NONE\"\nlog.path = %s/\n"
                    % (address, args.receiver_port, address, ports["caster"], os.path.join(REPO, "data", "demo"),
                       os.path.join(REPO, "data", "demo", "cfgs", "igs14.atx"), os.path.join(work, "log")))
            if args.text_logs:
                f.write("log.txtfile = yes\n")
        t0 = time.monotonic()
        command = [args.corvane, "-f", cfg, "-P", POSITION, "-M", "tcp:%s:%d" % (address, VRX_PORT)]
        if args.strace:
            command = ["strace", "-f", "-c", "-o", os.path.abspath(args.strace)] + command
        service = subprocess.Popen(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        pid = service.pid
        if args.strace:
            pid = traced_child(service.pid)
            if pid is None:
                fail("strace did not start the service")
        console = Console(service.stdout, os.path.join(work, "corvane.out"), t0)
        next_sample = t0
        while time.monotonic() - t0 < wall_s and service.poll() is None:
            now = time.monotonic()
            if now >= next_sample:
                s = sample(pid)
                if s is not None:
                    samples.append((now - t0,) + s)
                next_sample += args.sample
            time.sleep(max(0.0, min(next_sample, t0 + wall_s) - time.monotonic()))
        if service.poll() is None:
            ran_s = time.monotonic() - t0
            if args.strace:
                pid = traced_child(service.pid, 1) or pid  # the service strace runs now
            try:
                os.kill(pid, signal.SIGINT)
            except ProcessLookupError:
                pass  # gone meanwhile: the wait below reports it
            try:
                status = service.wait(60)
            except subprocess.TimeoutExpired:
                service.kill()
                service.wait()
                status = "did not stop within 60 s of SIGINT"
        else:
            status = "ended by itself after %.0f s with status %d" % (time.monotonic() - t0, service.returncode)
        console.thread.join(10)
    finally:
        if service is not None and service.poll() is None:
            service.kill()
            service.wait()
        sims.send_signal(signal.SIGINT)
        try:
            sims.wait(30)
        except subprocess.TimeoutExpired:
            sims.kill()
            sims.wait()
        sims_log.close()

    problems = []
    if status != 0:
        problems.append("service: %s" % status)
    with open(os.path.join(work, "samples.txt"), "w") as f:
        f.write("# wall_s rss_kB threads fds cpu_s\n")
        for s in samples:
            f.write("%.1f %d %d %d %.2f\n" % s)
    after = [s for s in samples if s[0] >= warmup_s]
    if len(after) < 6:
        problems.append("only %d samples after the warm-up" % len(after))
    else:
        rss0 = statistics.median(s[1] for s in after[:3])
        rss1 = statistics.median(s[1] for s in after[-3:])
        print("RSS: %d kB at the end of the warm-up, %d kB at the end, growth %+d kB; largest %d kB"
              % (rss0, rss1, rss1 - rss0, max(s[1] for s in samples)))
        thr = [s[2] for s in after]
        fds = [s[3] for s in after]
        print("threads: largest %d (after the warm-up %d..%d); descriptors: largest %d (after the warm-up %d..%d)"
              % (max(s[2] for s in samples), min(thr), max(thr), max(s[3] for s in samples), min(fds), max(fds)))
        if args.rss_limit >= 0 and rss1 - rss0 > args.rss_limit:
            problems.append("RSS grew %d kB after the warm-up (limit %g kB)" % (rss1 - rss0, args.rss_limit))
        if growth(thr) > 0:
            problems.append("threads keep growing (%d more at the end than early after the warm-up)"
                            % growth(thr))
        if growth(fds) > 0:
            problems.append("descriptors keep growing (%d more at the end than early after the warm-up)"
                            % growth(fds))
    print("samples: %d every %g s (%s)" % (len(samples), args.sample, os.path.join(work, "samples.txt")))
    if len(after) >= 2:
        hours = (after[-1][0] - after[0][0]) * speed / 3600
        print("CPU: %.2f s over %.3f simulated hours after the warm-up: %.2f s per simulated hour"
              % (after[-1][4] - after[0][4], hours, (after[-1][4] - after[0][4]) / hours))
    if args.strace and status == 0:
        calls = strace_total(args.strace)
        if calls is not None:
            print("syscalls (strace -f -c, %s): %d in %.0f simulated s: %.1f per epoch"
                  % (args.strace, calls, ran_s * speed, calls / (ran_s * speed)))

    solved = console.first_solution if console else None
    if solved is None:
        problems.append("the service never solved an epoch")
    expected = [line for _, line in console.lines if EXPECTED.search(line)] if console else []
    unexpected = [(t, line) for t, line in console.lines if not EXPECTED.search(line)] if console else []
    print("expected reconnect lines: %d" % len(expected))
    print("other error lines: %d" % len(unexpected))
    for t, line in unexpected:
        print("  %8.1f s  %s" % (t, line))
    late = [1 for t, _ in unexpected if solved is not None and t > solved]
    if late:
        problems.append("%d error lines after the first solution" % len(late))
    for text in problems:
        print("FAILED: " + text)
    if not problems:
        print("soak passed")
        if args.keep is None:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
