"""Casters whose answered sessions bring no valid RTCM 3 frame, or no corrections, end to end in real time,
the runs at once, each on a loopback address of its own with its receiver simulator (u-blox over TCP at
1 Hz) and the service writing its OSR back to the receiver's port:
- a caster that answers 200 OK and closes at once, for 90 s from its first request, then serves: at most
  12 answers in those 90 s (pauses of 1, 2, 4, 8 and then 10 s), one line of the client about the kind and
  its count at most once a minute, no reconnect line of the client after the first;
- a caster that answers, then sends 2 bytes a second of a chunk that never ends, for 90 s, then serves:
  every such session cut within 24 s of its answer (the watchdog's six checks 3.5 s apart without a
  frame, and a loaded machine's slack);
- a caster that answers, then sends a valid message 1005 every second and no correction, for 90 s (a
  session begun then keeps it): each session cut (its end logged within 24 s of its answer), the kind
  said with the message it brought, and 1075 frames at the rover within 45 s of the fault's end;
- a caster that answers, sends one valid frame of corrections and then bytes that break the chunked
  transfer, for 90 s: at most 10 answers in those 90 s (one frame is no success: the pauses double).
In all, 1075 frames reach the rover again within 40 s of the fault's end (45 s after the stations). The answers, the sessions'
ends and the fault's span are the caster simulator's own log lines with their Unix times. About 2.5
minutes of wall time. Usage: service_caster_frameless_test.py <corvane executable>."""
import os
import re
import signal
import sys
import tempfile
import threading
import time
import unittest

import service_caster_test as caster_run
import sim_test_support as sup
from gnss_sim import cli, rtcm3

CORVANE = None
FAULT_S = 90          # the caster's fault lasts so long from its first request
SERVED_WITHIN_S = 40  # the first 1075 at the rover within so long of the fault's end
CUT_WITHIN_S = 24     # a trickling session cut within so long of its answer
MAX_ANSWERS = 12      # answers without a frame in the fault's span, at most
MAX_ONE_FRAME_ANSWERS = 10  # answers of one frame and garbage in the fault's span, at most
STATIONS_SERVED_WITHIN_S = 45  # the first 1075 at the rover within so long of the end of the stations
REPEAT_S = 60         # a kind's count said at most once so long

SPAN = re.compile(r"\[caster\] \S+ from unix ([\d.]+) to unix ([\d.]+), then served")
ANSWER = re.compile(r"\[caster\] \S+ answer (\d+) at unix ([\d.]+)")
ENDED = re.compile(r"\[caster\] (?:trickle|stations) session (\d+) ended at unix ([\d.]+)")
KINDS = {"answer-close": "without a valid RTCM 3 frame", "trickle": "without a valid RTCM 3 frame",
         "stations": "but no corrections", "one-frame": "NanoNTRIP::Error in chunky transfer encoding"}


def osr_count(path):
    """1075 frames in the bytes the service wrote back so far."""
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        frames, _ = rtcm3.split_frames(f.read())
    return sum(1 for fr in frames if len(fr) > 5 and ((fr[3] << 4) | (fr[4] >> 4)) == 1075)


class Lines:
    """The lines of a stream with their Unix arrival times, read on a thread of their own."""

    def __init__(self, stream):
        self.lines = []
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            self.lines.append((time.time(), line))


class Run:
    """The simulators with a caster in one mode for FAULT_S s, then serving, and the service."""

    def __init__(self, mode):
        self.mode = mode
        self.error = None
        self.said = []     # (Unix time, line) of the service
        self.osr = []      # Unix times at which the rover's count of 1075 frames grew
        self.sim = []      # the caster simulator's lines
        self.fault = None  # (from, to) Unix times of the fault's span, as the caster logged it

    def __call__(self, address):
        try:
            port = caster_run.free_port(address)
            with tempfile.TemporaryDirectory() as tmp:
                record = os.path.join(tmp, "rover.bin")
                sims = caster_run.Sims(address, ["--receiver-port", "5555", "--vrx-port", "-1", "--caster-port",
                                                 str(port), "--caster-mode", self.mode, "--caster-fault-for",
                                                 str(FAULT_S), "--record", record, "--run-for", "400"], 2)
                try:
                    service = caster_run.start_service(tmp, address, port)
                    out, err = Lines(service.stdout), Lines(service.stderr)
                    deadline = time.time() + FAULT_S + SERVED_WITHIN_S + 60
                    count = 0
                    while time.time() < deadline and service.poll() is None:
                        n = osr_count(record)
                        if n > count:
                            self.osr.append(time.time())
                            count = n
                        if self.fault is None:
                            for _, line in list(sims.lines):
                                m = SPAN.search(line)
                                if m:
                                    self.fault = (float(m.group(1)), float(m.group(2)))
                        # a few epochs served after the fault's end are enough
                        if self.fault and len([t for t in self.osr if t > self.fault[1]]) >= 5:
                            break
                        time.sleep(0.25)
                    service.send_signal(signal.SIGINT)
                    service.wait(timeout=60)
                    out.thread.join(10)
                    err.thread.join(10)
                    service.stdout.close()
                    service.stderr.close()
                    self.returncode = service.returncode
                    self.said = sorted(out.lines + err.lines)
                finally:
                    sims.stop()
                    sims.proc.stdout.close()
                self.sim = [line for _, line in sims.lines]
        except Exception as e:  # said by the test on the main thread
            self.error = e

    def answers(self):
        """{session number: Unix time of its answer} of the answers without a frame."""
        return {int(m.group(1)): float(m.group(2)) for m in map(ANSWER.search, self.sim) if m}

    def answers_in_fault(self):
        return [t for t in self.answers().values() if t < self.fault[1]]

    def ends(self):
        return {int(m.group(1)): float(m.group(2)) for m in map(ENDED.search, self.sim) if m}

    def first_osr_after_fault(self):
        later = [t for t in self.osr if t > self.fault[1]]
        return later[0] - self.fault[1] if later else None

    def report(self):
        kind = [(round(t - self.fault[0], 1), line.strip()[:120]) for t, line in self.said
                if KINDS[self.mode] in line]
        return ("%s: %d answers without a frame in %d s; the first 1075 %s s after the fault's end; the "
                "kind's lines (s after the fault's start): %s"
                % (self.mode, len(self.answers()), FAULT_S, self.first_osr_after_fault(), kind))


RUNS = {mode: Run(mode) for mode in ("answer-close", "trickle", "stations", "one-frame")}


def setUpModule():
    addresses = set()
    while len(addresses) < len(RUNS):
        addresses.add(cli.own_address())
    threads = [threading.Thread(target=run, args=(address,)) for run, address in zip(RUNS.values(), addresses)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for run in RUNS.values():
        if run.error is None and run.fault is not None:
            sys.stderr.write(run.report() + "\n")


class FramelessSessions(unittest.TestCase):
    def common(self, run, served_within=SERVED_WITHIN_S):
        self.assertIsNone(run.error)
        self.assertIsNotNone(run.fault, "".join(run.sim[-20:]))
        self.assertEqual(run.returncode, 0)
        served = run.first_osr_after_fault()
        self.assertIsNotNone(served, run.report())
        self.assertLessEqual(served, served_within, run.report())
        # the kind said once, then its count at most once a minute (and once more when it changed)
        kind = [t for t, line in run.said if KINDS[run.mode] in line and "until it changed" not in line]
        self.assertGreaterEqual(len(kind), 1, run.report())
        for a, b in zip(kind, kind[1:]):
            self.assertGreaterEqual(b - a, REPEAT_S - 1, run.report())

    def each_session_cut(self, run):
        """Sessions cut and asked again within the fault, each cut within CUT_WITHIN_S of its answer."""
        answers, ends = run.answers(), run.ends()
        self.assertGreaterEqual(len(answers), 2, run.report())
        for n, at in answers.items():
            self.assertIn(n, ends, run.report())
            self.assertLessEqual(ends[n] - at, CUT_WITHIN_S, "session %d: %s" % (n, run.report()))

    def test_a_caster_that_answers_and_closes_is_asked_with_growing_pauses(self):
        run = RUNS["answer-close"]
        self.common(run)
        self.assertLessEqual(len(run.answers_in_fault()), MAX_ANSWERS, run.report())
        reconnects = [line for _, line in run.said if "NanoNTRIP::run:: rx timeout - try to reconnect" in line]
        self.assertLessEqual(len(reconnects), 1, run.report())

    def test_a_caster_that_trickles_bytes_without_a_frame_is_cut_and_asked_again(self):
        run = RUNS["trickle"]
        self.common(run)
        self.each_session_cut(run)

    def test_a_caster_of_a_base_stations_frames_without_corrections_is_cut_and_asked_again(self):
        run = RUNS["stations"]
        self.common(run, STATIONS_SERVED_WITHIN_S)
        self.each_session_cut(run)
        said = [line for _, line in run.said if KINDS["stations"] in line]
        self.assertTrue(said and "valid RTCM 3 frames (1005 x" in said[0], run.report())

    def test_a_caster_that_sends_one_frame_then_garbage_is_asked_with_growing_pauses(self):
        run = RUNS["one-frame"]
        self.common(run)
        self.assertLessEqual(len(run.answers_in_fault()), MAX_ONE_FRAME_ANSWERS, run.report())


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_caster_frameless_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    caster_run.CORVANE = CORVANE
    sup.require(sup.DEMO)
    unittest.main(verbosity=2)
