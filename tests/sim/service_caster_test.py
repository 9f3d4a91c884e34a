"""The service and its NTRIP caster, end to end on a loopback address of the run's own: a healthy caster
sees one connection and no probes; a caster that refuses the credentials (401) is asked with growing
pauses and the refusal is said once; a caster killed and started again gets the client back within
2 s; a caster away for 20 s and back is not said in error by the watchdog while its data flow (the
receiver then away for 30 s, the watchdog judging it over about 10 s: about 80 s). The long spans (the minute of a refusing caster, the pause
limits) are the client's unit tests with a manual clock; the other runs take seconds.
Usage: service_caster_test.py <corvane executable>."""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import sim_test_support as sup
from gnss_sim import cli

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
START = "2021-04-28 18:30:00"


def free_port(address):
    s = socket.socket()
    s.bind((address, 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Sims:
    """run_sims.py with the given servers; its lines are collected with their arrival time."""

    def __init__(self, address, args, servers):
        self.proc = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--address", address,
                                      "--start", START, "--run-for", "120", *args],
                                     stdout=subprocess.PIPE, text=True)
        self.lines = []  # (monotonic time, line)
        seen = 0
        while seen < servers:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("the simulators ended early")
            self.lines.append((time.monotonic(), line))
            if re.match(r"\[\w+\] listening on ", line):
                seen += 1
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        for line in self.proc.stdout:
            self.lines.append((time.monotonic(), line))

    def count(self, pattern):
        return sum(1 for _, line in list(self.lines) if re.search(pattern, line))

    def first(self, pattern):
        for t, line in list(self.lines):
            if re.search(pattern, line):
                return t
        return None

    def stop(self, sig=signal.SIGINT):
        self.proc.send_signal(sig)
        self.proc.wait(timeout=30)
        self.thread.join(timeout=10)


def start_service(tmp, address, caster_port):
    os.makedirs(os.path.join(tmp, "log"), exist_ok=True)
    cfg = os.path.join(tmp, "service.cfg")
    with open(cfg, "w") as f:
        f.write("rcv.device = ublox\nrcv.port = tcp:%s:5555\nntrip.server = %s\nntrip.port = %d\n"
                "sol.ssr_mode = p\nspp.tropopt = UNB3M\nspp.cfgpath = %s\n"
                "sol.antname = \"NOV850          NONE\"\nlog.path = %s/\n"
                % (address, address, caster_port, sup.DEMO, os.path.join(tmp, "log")))
    return subprocess.Popen([CORVANE, "-f", cfg, "-P", POSITION], cwd=tmp, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def stop_service(test, service):
    service.send_signal(signal.SIGINT)
    out, err = service.communicate(timeout=60)
    test.assertEqual(service.returncode, 0, err[-2000:])
    return out, err


def receiver_and_caster(address, port):
    """The receiver simulator (u-blox on 5555) and the caster on port, on one GPS time; their
    arguments with them, to start either again on the same time."""
    anchor = time.time()
    receiver_args = ["--receiver-port", "5555", "--vrx-port", "-1", "--anchor-unix", repr(anchor)]
    caster_args = ["--receiver", "none", "--vrx-port", "-1", "--caster-port", str(port), "--anchor-unix",
                   repr(anchor)]
    return Sims(address, receiver_args, 1), receiver_args, Sims(address, caster_args, 1), caster_args


def wait_request(caster, seconds):
    """The time of the caster's first request, waiting up to seconds for it; None without one."""
    end = time.monotonic() + seconds
    while caster.first(r"\[caster\] request: GET") is None and time.monotonic() < end:
        time.sleep(0.05)
    return caster.first(r"\[caster\] request: GET")


class Caster(unittest.TestCase):
    def test_a_healthy_caster_sees_one_connection(self):
        address = cli.own_address()
        port = free_port(address)
        sims = Sims(address, ["--receiver-port", "5555", "--vrx-port", "-1", "--caster-port", str(port)], 2)
        try:
            with tempfile.TemporaryDirectory() as tmp:
                service = start_service(tmp, address, port)
                time.sleep(14)  # four watchdog checks
                out, err = stop_service(self, service)
        finally:
            sims.stop()
        self.assertEqual(sims.count(r"\[caster\] request: GET /TRIVE-DUNRA-RT"), 1, out[-2000:])
        self.assertEqual(sims.count(r"\[caster\] client .* connected"), 1)  # no probe connections
        self.assertNotIn("NTRIP DR: 0.0", out)

    def test_a_refusing_caster_is_asked_with_growing_pauses_and_said_once(self):
        address = cli.own_address()
        port = free_port(address)
        sims = Sims(address, ["--receiver-port", "5555", "--vrx-port", "-1", "--caster-port", str(port),
                              "--caster-mode", "refuse"], 2)
        try:
            with tempfile.TemporaryDirectory() as tmp:
                service = start_service(tmp, address, port)
                time.sleep(16)
                out, err = stop_service(self, service)
        finally:
            sims.stop()
        # Tries after 0, 1, 3, 7 and 15 s (one a second before).
        requests = sims.count(r"\[caster\] request: GET /TRIVE-DUNRA-RT")
        sys.stderr.write("requests of a refusing caster in 16 s: %d\n" % requests)
        self.assertGreaterEqual(requests, 4)
        self.assertLessEqual(requests, 6)
        # The refusal by its status line, not by "401" alone: the console's time stamps (Unix seconds and
        # microseconds) hold that digit string now and then.
        said = [line for line in (out + err).splitlines()
                if "HTTP/1.1 401" in line or "NanoNTRIP::run::" in line]
        self.assertEqual(len(said), 2, said)
        self.assertIn("NanoNTRIP::could not get the requested data: HTTP/1.1 401 Unauthorized", said[0] + said[1])

    def test_a_restarted_caster_gets_the_client_back_within_2_s(self):
        address = cli.own_address()
        port = free_port(address)
        receiver, _, caster, caster_args = receiver_and_caster(address, port)
        try:
            with tempfile.TemporaryDirectory() as tmp:
                service = start_service(tmp, address, port)
                self.assertIsNotNone(wait_request(caster, 30), "the client never came")
                time.sleep(3)
                caster.stop(signal.SIGKILL)  # gone without a word
                caster = Sims(address, caster_args, 1)
                back = caster.first(r"\[caster\] listening on ")
                again = wait_request(caster, 15)
                time.sleep(2)
                out, err = stop_service(self, service)
        finally:
            caster.stop()
            receiver.stop()
        self.assertIsNotNone(again, out[-2000:] + err[-2000:])
        sys.stderr.write("the client was back %.2f s after the caster\n" % (again - back))
        self.assertLessEqual(again - back, 2.0)

    def test_a_caster_back_after_20_s_is_not_said_in_error_while_its_data_flow(self):
        address = cli.own_address()
        port = free_port(address)
        receiver, receiver_args, caster, caster_args = receiver_and_caster(address, port)
        try:
            with tempfile.TemporaryDirectory() as tmp:
                service = start_service(tmp, address, port)
                self.assertIsNotNone(wait_request(caster, 30), "the client never came")
                time.sleep(3)
                caster.stop(signal.SIGKILL)  # gone without a word, for 20 s
                time.sleep(20)
                caster = Sims(address, caster_args, 1)
                self.assertIsNotNone(wait_request(caster, 20), "the client never came back")
                time.sleep(4)  # the caster's data flow
                # The receiver away for 30 s: the watchdog's lines, from 10.5 to 14 s after its last byte on.
                receiver.stop(signal.SIGKILL)
                time.sleep(30)
                receiver = Sims(address, receiver_args, 1)
                out, err = stop_service(self, service)
        finally:
            caster.stop()
            receiver.stop()
        # The watchdog's status lines while the receiver was away and the caster's data flowed.
        flowing = [m.group(2) for m in re.finditer(r"GPS DR: 0\.0+, NTRIP DR: ([0-9.]+) \(([^)]*)\)", out)
                   if float(m.group(1)) > 0]
        sys.stderr.write("status lines while the caster's data flowed: %s\n" % " ".join(flowing))
        self.assertGreaterEqual(len(flowing), 3, out[-3000:])
        self.assertEqual(set(flowing), {"connected"}, out[-3000:])


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_caster_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main(verbosity=2)
