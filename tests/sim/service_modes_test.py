"""The service against the simulators in its SSR modes and under caster faults, in real time: corrections
from the NTRIP caster only (mode p), from caster and VRX together (mode h, each epoch solved once),
RTKLIB's str2str as an NTRIP 1 caster, a caster that stalls (the watchdog stops and restarts the
client) and a caster that answers without GNSS data (the restart waits more than 30 s).
Usage: service_modes_test.py <path of the corvane executable>."""
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import sim_test_support as sup
from gnss_sim import cli, rtcm3

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def listening(p, count, address):
    """Ports of the first count servers the simulators report, by name."""
    ports = {}
    while len(ports) < count:
        line = p.stdout.readline()
        if not line:
            raise AssertionError("the simulators ended early")
        m = re.match(r"\[(\w+)\] listening on %s:(\d+)" % re.escape(address), line)
        if m:
            ports[m.group(1)] = int(m.group(2))
    return ports


class Run:
    """Simulators, then the service with a configuration file, for a while; stopped with SIGINT."""

    def __init__(self, test, sim_args, servers, mode, caster_port=None, seconds=20.0, after_sims=None):
        self.test, self.sim_args, self.servers, self.mode = test, sim_args, servers, mode
        self.caster_port, self.seconds, self.after_sims = caster_port, seconds, after_sims

    def __enter__(self):
        self.tmp = tempfile.TemporaryDirectory()
        tmp = self.tmp.name
        self.record = os.path.join(tmp, "back.bin")
        os.mkdir(os.path.join(tmp, "log"))
        # A loopback address of this run: the service's fixed receiver and VRX ports on it are shared
        # with no other run on the machine.
        self.address = cli.own_address()
        self.sims = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--record",
                                      self.record, "--run-for", "240", "--address", self.address, *self.sim_args],
                                     stdout=subprocess.PIPE, text=True)
        self.ports = listening(self.sims, self.servers, self.address)
        if self.after_sims is not None:
            self.after_sims(self.ports, self.address)
        port = self.caster_port if self.caster_port is not None else self.ports.get("caster", 2101)
        server = "127.0.0.1" if self.caster_port is not None else self.address
        cfg = os.path.join(tmp, "service.cfg")
        with open(cfg, "w") as f:
            f.write("rcv.device = ublox\nrcv.port = tcp:%s:5555\nntrip.server = %s\nntrip.port = %d\n"
                    "sol.ssr_mode = %s\nsol.timing_reference = g\nspp.tropopt = UNB3M\nspp.cfgpath = %s\n"
                    "sol.antname = \"NOV850          NONE\"\nlog.path = %s/\nlog.txtfile = yes\n"
                    % (self.address, server, port, self.mode, sup.DEMO, os.path.join(tmp, "log")))
        self.service = subprocess.Popen([CORVANE, "-f", cfg, "-P", POSITION, "-M", "tcp:%s:7777" % self.address],
                                        cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        end = time.monotonic() + self.seconds
        while time.monotonic() < end and self.service.poll() is None:
            time.sleep(0.5)
        self.service.send_signal(signal.SIGINT)
        self.out, self.err = self.service.communicate(timeout=60)
        self.sims.send_signal(signal.SIGINT)
        self.sims_out = self.sims.communicate(timeout=30)[0]
        return self

    def __exit__(self, *exc):
        self.tmp.cleanup()
        return False

    def osr_lines(self):
        files = glob.glob(os.path.join(self.tmp.name, "log", "osr_*.txt"))
        self.test.assertEqual(len(files), 1)
        with open(files[0]) as f:
            return [line.split("\t") for line in f.read().splitlines()]

    def check(self, min_epochs=4):
        self.test.assertEqual(self.service.returncode, 0, self.err[-2000:])
        check = subprocess.run([sys.executable, os.path.join(sup.TOOLS, "check_osr.py"), self.record],
                               capture_output=True, text=True)
        self.test.assertEqual(check.returncode, 0, check.stdout[-3000:] + check.stderr)
        checked = int(re.search(r"(\d+) epochs checked", check.stdout).group(1))
        self.test.assertGreaterEqual(checked, min_epochs)


def stamps_before(out, text):
    """The console stamp of the ERROR line before each occurrence of text."""
    found = []
    last = None
    for line in out.splitlines():
        m = re.match(r"\[(\d+\.\d+)\]", line)
        if m:
            last = float(m.group(1))
        if text in line:
            found.append(last)
    return found


class SsrModes(unittest.TestCase):
    def test_caster_only(self):
        with Run(self, ["--caster-port", "0", "--vrx-port", "-1"], 2, "p", seconds=15) as r:
            r.check()
            self.assertIn("VRX SSR        : tcp:%s:7777 disabled" % r.address, r.out)
            self.assertNotIn("vrx stopped", r.out)

    def test_caster_and_vrx_each_epoch_solved_once(self):
        with Run(self, ["--caster-port", "0"], 3, "h", seconds=15) as r:
            r.check()
            self.assertIn("VRX SSR        : tcp:%s:7777 enabled" % r.address, r.out)
            lines = r.osr_lines()
            self.assertGreaterEqual(len(lines), 5)
            tows = [float(c[0]) for c in lines]
            self.assertEqual(len(tows), len(set(tows)))  # one OSR per receiver epoch
            epochs = [int(c[1]) for c in lines]
            self.assertEqual(epochs, sorted(epochs))
            self.assertIn("corvane::main: vrx stopped", r.out)

    def test_str2str_as_an_ntrip_1_caster(self):
        # str2str takes the simulators' VRX stream and serves it as a caster with the service's
        # default mountpoint and credentials
        str2str = sup.require_tool("str2str")
        port = free_port()
        casters = []

        def start_caster(ports, address):
            casters.append(subprocess.Popen([str2str, "-in", "tcpcli://%s:%d" % (address, ports["vrx"]), "-out",
                                             "ntripc://trive_orva:marolvest4817!@:%d/TRIVE-DUNRA-RT" % port],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            # the service starts once the caster listens (a loaded machine may take a while)
            end = time.monotonic() + 30
            while time.monotonic() < end and casters[-1].poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    return
                except OSError:
                    time.sleep(0.05)
            raise AssertionError("str2str did not listen on port %d" % port)

        try:
            with Run(self, [], 2, "p", caster_port=port, seconds=18, after_sims=start_caster) as r:
                r.check(min_epochs=3)
                self.assertIn("NTRIP Server   : 127.0.0.1:%d::TRIVE-DUNRA-RT" % port, r.out)
        finally:
            for c in casters:
                c.terminate()
                c.wait(timeout=10)


class CasterFaults(unittest.TestCase):
    def test_a_stalled_caster_is_stopped_and_restarted_by_the_watchdog(self):
        with Run(self, ["--caster-port", "0", "--vrx-port", "-1", "--caster-mode", "stall", "--caster-count", "3"],
                 2, "p", seconds=45) as r:
            self.assertEqual(r.service.returncode, 0, r.err[-2000:])
            self.assertIn("[INFO] NTRIP stopping...", r.out)
            self.assertIn("[INFO] Ntrip restart...(2)", r.out)
            self.assertLess(r.out.index("[INFO] NTRIP stopping..."), r.out.index("[INFO] Ntrip restart...(2)"))
            self.assertIn("NTRIP DR: 0.000000 (connected)", r.out)

    def test_a_caster_without_gnss_data_waits_30_s_before_the_restart(self):
        with Run(self, ["--caster-port", "0", "--vrx-port", "-1", "--caster-mode", "wrong-type"], 2, "p",
                 seconds=42) as r:
            self.assertEqual(r.service.returncode, 0, r.err[-2000:])
            stops = stamps_before(r.out, "[INFO] NTRIP stopping...")
            restarts = stamps_before(r.out, "[INFO] Ntrip restart...(2)")
            self.assertGreaterEqual(len(stops), 1, r.out[-3000:])
            self.assertGreaterEqual(len(restarts), 1, r.out[-3000:])
            self.assertGreater(restarts[0] - stops[0], 30.0)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_modes_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main(verbosity=2)
