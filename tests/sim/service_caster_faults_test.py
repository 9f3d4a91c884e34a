"""The service against casters that fail the request, end to end, all runs at once, each on a loopback
address of its own with its receiver simulator: a caster answering 401 with a reason text that changes
at every answer, and one answering a plain 401, for 60 s each (at most 10 requests, at most 6 lines
of the client about the refusal, at most 3 bare connections of the watchdog's probe, a status line
that says the caster refuses); a caster answering 503, one answering garbage and one closing every
connection at once, for 40 s each (at most 15 connections each, the watchdog's included, and no
flood of lines). About 70 s of wall time. Usage: service_caster_faults_test.py <corvane executable>."""
import os
import re
import sys
import tempfile
import threading
import time
import unittest

import service_caster_test as caster_run
import sim_test_support as sup
from gnss_sim import cli

CORVANE = None


def client_lines(text):
    """The NTRIP client's own lines (its failures and its reconnect lines), not the watchdog's."""
    return [line for line in text.splitlines() if "NanoNTRIP::" in line]


class Run:
    """The simulators with a caster in one mode and the service, for a span of wall seconds."""

    def __init__(self, mode, span):
        self.mode = mode
        self.span = span
        self.error = None
        self.out = self.err = ""

    def __call__(self, address):
        try:
            port = caster_run.free_port(address)
            sims = caster_run.Sims(address, ["--receiver-port", "5555", "--vrx-port", "-1", "--caster-port",
                                             str(port), "--caster-mode", self.mode], 2)
            try:
                with tempfile.TemporaryDirectory() as tmp:
                    service = caster_run.start_service(tmp, address, port)
                    time.sleep(self.span)
                    service.send_signal(2)
                    self.out, self.err = service.communicate(timeout=60)
                    self.returncode = service.returncode
            finally:
                sims.stop()
                sims.proc.stdout.close()
            self.connections = sims.count(r"\[caster\] client .* connected")
            self.requests = sims.count(r"\[caster\] request: GET /TRIVE-DUNRA-RT")
            self.bare = sims.count(r"\[caster\] bare connection from ")
        except Exception as e:  # said by the test on the main thread
            self.error = e


class FailingCasters(unittest.TestCase):
    def test_each_kind_of_failure_backs_off_and_is_said_once(self):
        runs = {mode: Run(mode, span) for mode, span in
                (("refuse-vary", 60), ("refuse", 60), ("unavailable", 40), ("garbage", 40), ("close", 40))}
        addresses = set()
        while len(addresses) < len(runs):
            addresses.add(cli.own_address())
        threads = [threading.Thread(target=run, args=(address,)) for run, address in zip(runs.values(), addresses)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for mode, run in runs.items():
            with self.subTest(mode=mode):
                self.assertIsNone(run.error)
                self.assertEqual(run.returncode, 0, run.err[-2000:])
                said = client_lines(run.out + run.err)
                sys.stderr.write("%s for %d s: %d connections, %d requests, %d bare, %d client lines\n"
                                 % (mode, run.span, run.connections, run.requests, run.bare, len(said)))
                self.assertLessEqual(len(said), 6, said)
                if mode.startswith("refuse"):
                    self.assertLessEqual(run.requests, 10)
                    self.assertLessEqual(run.bare, 3)
                    self.assertIn("NanoNTRIP::could not get the requested data: HTTP/1.1 401 Unauthorized",
                                  "\n".join(said))
                    self.assertIn("NTRIP DR: 0.000000 (refused)", run.out)
                    # at most the first check, should it come before the first answer
                    self.assertLessEqual(run.out.count("(connected)"), 1, run.out[-2000:])
                else:
                    self.assertLessEqual(run.connections, 15)
                    self.assertIn("NTRIP DR: 0.000000 (caster error)", run.out)
                    self.assertLessEqual(run.out.count("(connected)"), 1, run.out[-2000:])


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_caster_faults_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    caster_run.CORVANE = CORVANE
    sup.require(sup.DEMO)
    unittest.main(verbosity=2)
