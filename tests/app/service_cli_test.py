#!/usr/bin/python3
"""The built service run as a process: usage text and exit statuses, option and key checks, the
banner, the fixed-position line, the shut-down on SIGINT and SIGTERM with its lines, the log files
of -x and -z. The receiver is a pseudo-terminal (no fixed port is needed); the NTRIP caster is a
loopback port where nothing listens.

usage: service_cli_test.py CORVANE USAGE_FIXTURE [TEST_NAME]
"""
import os
import pty
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

CORVANE = None
USAGE = None


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run(args, timeout=30, **kw):
    return subprocess.run([CORVANE] + args, capture_output=True, text=True, timeout=timeout, **kw)


def usage_text():
    with open(USAGE) as f:
        block = f.read()
    return "\n" + block.replace("%s", CORVANE, 1).replace("%s", "v2024.05.17", 1)


# The signals the service stops on; it installs their handlers after its banner.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
WAIT_LIMIT = 120  # s, longest wait for a running service to be ready (a sanitizer build on a loaded machine)


def stop_handlers_installed(pid):
    """True once the process catches every stop signal: its handlers are installed, and a signal sent
    now takes the orderly stop instead of ending the process (nothing is printed after the
    installation that would tell it; the kernel's mask of caught signals does)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    caught = int(line.split()[1], 16)
                    return all(caught >> (int(sig) - 1) & 1 for sig in STOP_SIGNALS)
    except OSError:
        pass
    return False


class Running:
    """The service on a pseudo-terminal receiver, stopped by a signal once its stop handlers are
    installed and what the test waits for (until(self), looking at out_so_far()) has come."""

    def __init__(self, args, sig=signal.SIGINT, until=None):
        self.master, slave = pty.openpty()
        self.slave_name = os.ttyname(slave)
        os.close(slave)
        self.args = ["-d", self.slave_name] + args
        self.sig = sig
        self.until = until
        self._lock = threading.Lock()
        self._chunks = {"out": [], "err": []}

    def _read(self, pipe, name):
        fd = pipe.fileno()
        while True:
            data = os.read(fd, 65536)
            if not data:
                return
            with self._lock:
                self._chunks[name].append(data)

    def _text(self, name):
        with self._lock:
            return b"".join(self._chunks[name]).decode("utf-8", "replace")

    def out_so_far(self):
        return self._text("out")

    def __enter__(self):
        self.proc = subprocess.Popen([CORVANE] + self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        readers = [threading.Thread(target=self._read, args=(self.proc.stdout, "out")),
                   threading.Thread(target=self._read, args=(self.proc.stderr, "err"))]
        for r in readers:
            r.start()
        deadline = time.monotonic() + WAIT_LIMIT
        ready = False
        while self.proc.poll() is None and time.monotonic() < deadline:
            if stop_handlers_installed(self.proc.pid) and (self.until is None or self.until(self)):
                ready = True
                break
            time.sleep(0.02)
        ended = self.proc.poll() is not None
        if ready:
            self.proc.send_signal(self.sig)
        elif not ended:
            self.proc.kill()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for r in readers:
            r.join()
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.out, self.err = self._text("out"), self._text("err")
        self.rc = self.proc.returncode
        if not ready:
            raise AssertionError("the service %s (rc %s):\n%s\n%s" % (
                "ended before it was ready" if ended else "was not ready within %d s" % WAIT_LIMIT, self.rc,
                self.out[-1500:], self.err[-1500:]))
        return self

    def __exit__(self, *exc):
        os.close(self.master)
        return False


class Usage(unittest.TestCase):
    def test_help_prints_the_usage_and_exits_1(self):
        r = run(["-h"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, usage_text())
        self.assertEqual(r.stdout, "")

    def test_bad_letters_and_lists_end_in_the_usage(self):
        cases = [
            ["-i", "x"],
            ["-s", "q"],
            ["-T", "k"],
            ["-P", "[1,2]"],
            ["-P", "[1,2,abc]"],
            ["-t", "abc"],
            ["-t", "-5"],
            ["-g", "[0,5]"],
            ["-g", "[18,x]"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = run(args + ["-d", "ttyNOPE99"])
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stderr.endswith(usage_text()), r.stderr[:300])
        self.assertEqual(run(["-P", "[1,2]"]).stdout, "wrong array format\n")

    def test_configuration_values_are_checked(self):
        with tempfile.TemporaryDirectory() as d:
            for text in ["sol.timing_reference = x\n", "prog.runtime = abc\n", "ntrip.port = 70000\n",
                         "sol.ssr_mode =\n"]:
                with self.subTest(text=text):
                    path = os.path.join(d, "bad.cfg")
                    with open(path, "w") as f:
                        f.write(text)
                    r = run(["-f", path, "-d", "ttyNOPE99"])
                    self.assertEqual(r.returncode, 1)
                    self.assertTrue(r.stderr.endswith(usage_text()))
                    self.assertFalse(os.listdir(d) != ["bad.cfg"])  # no log file before the checks

    def test_a_named_configuration_file_that_does_not_load_ends_the_start(self):
        # The receiver is a pseudo-terminal that opens: a start that went on with the defaults would
        # run until the time limit of run() instead of ending with status 1.
        master, slave = pty.openpty()
        tty = os.ttyname(slave)
        os.close(slave)
        try:
            with tempfile.TemporaryDirectory() as d:
                garbage = os.path.join(d, "garbage.cfg")
                with open(garbage, "wb") as f:
                    f.write(random.Random(53).randbytes(4096))
                words = os.path.join(d, "words.cfg")
                with open(words, "w") as f:
                    f.write("this is no configuration\nand neither is this\n")
                fifo = os.path.join(d, "fifo.cfg")
                os.mkfifo(fifo)
                missing = os.path.join(d, "missing.cfg")
                # (file, the reader's line: exact or its start)
                cases = [
                    (missing, "CFG file not found : %s\n" % missing),
                    (d, "CFG file not found : %s\n" % d),
                    (fifo, "CFG file refused : %s: not a regular file\n" % fifo),
                    (garbage, "CFG file refused : %s: line " % garbage),
                    (words, "CFG file refused : %s: no key = value line in it (line 1 is of wrong format)\n" % words),
                ]
                logs = os.path.join(d, "logs")
                os.mkdir(logs)
                for path, line in cases:
                    with self.subTest(path=os.path.basename(path)):
                        r = run(["-f", path, "-d", tty, "-s", "p", "-p", logs + "/", "-x"], timeout=20)
                        self.assertEqual(r.returncode, 1, r.stdout[-500:] + r.stderr[-500:])
                        self.assertTrue(r.stdout.startswith(line), r.stdout[:500])
                        self.assertTrue(r.stdout.endswith("\nCFG file loading error\n"), r.stdout[-500:])
                        self.assertEqual(r.stdout.count("\n"), 2)  # the reader's line, then the end
                        self.assertEqual(r.stderr, "")
                        self.assertEqual(os.listdir(logs), [])  # nothing opened, nothing solved
        finally:
            os.close(master)


class ConfigurationLines(unittest.TestCase):
    """Configuration that is wrong is said: each case with its exit status and its line."""

    def test_each_wrong_setting_is_said(self):
        repo = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
        atx = os.path.join(repo, "data", "demo", "cfgs", "igs14.atx")
        caster = free_port()
        base = "ntrip.server = 127.0.0.1\nntrip.port = %d\nsol.ssr_mode = p\nspp.tropopt = UNB3M\n" % caster
        # (what, options, file text or None, runs, exit status, stream, the line)
        cases = [
            ("an unknown option", ["-q"], None, False, 1, "stderr", "invalid option -- 'q'\n"),
            ("an option without its value", ["-x", "-f"], None, False, 1, "stderr",
             "option requires an argument -- 'f'\n"),
            ("a stray argument", ["-x", "ttyUSB0"], None, False, 1, "stderr", "unexpected argument: ttyUSB0\n"),
            ("a position at the earth's centre", ["-P", "[0,0,0]"], None, False, 1, "stdout",
             "wrong reference position (0 km from the earth's centre, not on the earth): [0,0,0]\n"),
            ("a position in km", ["-P", "[-3027.298428, 4103.289187, 3818.547016]"], None, False, 1, "stdout",
             "wrong reference position (6.37046 km from the earth's centre, not on the earth)"),
            ("a misspelt key", [], base + "ntrip.pasword = secret\n", True, 0, "stdout",
             "CFG file: unknown key ntrip.pasword (not read)\n"),
            ("a number for a boolean", [], base + "log.txtfile = 1\n", True, 0, "stdout",
             "CFG file: log.txtfile = 1 is none of yes/no/true/false: taken as false\n"),
            ("a value given twice", ["-t", "5"], base + "prog.runtime = 0\n", True, 0, "stdout",
             "CFG file: prog.runtime = 0 in force (it replaces the option -t)\n"),
            ("an antenna the ANTEX file does not hold", ["-s", "p", "-a", atx, "-R", "NOPE123         NONE"], None,
             True, 0, "stdout", "PPPRTKBase::updateAPCV:: Not found rcv antenna,  NOPE123         NONE\n"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for what, args, text, runs, status, stream, line in cases:
                with self.subTest(what):
                    args = ["-p", d + "/"] + list(args)
                    if text is not None:
                        cfg = os.path.join(d, "svc.cfg")
                        with open(cfg, "w") as f:
                            f.write(text)
                        args = ["-f", cfg] + args
                    if runs:
                        with Running(args) as svc:
                            rc, out, err = svc.rc, svc.out, svc.err
                    else:
                        r = run(["-d", "ttyNOPE99"] + args)
                        rc, out, err = r.returncode, r.stdout, r.stderr
                    self.assertEqual(rc, status, err[-1500:])
                    said = out if stream == "stdout" else err
                    self.assertEqual(said.count(line), 1, said[-1500:])
                    if status == 1:
                        self.assertTrue(err.endswith(usage_text()), err[:300])
            # a number for a boolean is taken as false: no text logs were written
            self.assertFalse([f for f in os.listdir(d) if f.startswith("osr_")])

    def test_each_refused_value_ends_the_start_with_a_line_naming_it(self):
        master, slave = pty.openpty()
        tty = os.ttyname(slave)
        os.close(slave)
        # (what, options, file text or None, exit status, stream, the line, usage text after it)
        cases = [
            ("an SSR mode", [], "sol.ssr_mode = x\n", 1, "stderr", "wrong value of sol.ssr_mode: x\n", True),
            ("a timing reference", [], "sol.timing_reference = q\n", 1, "stderr",
             "wrong value of sol.timing_reference: q\n", True),
            ("an interpolation key", [], "sol.ssr_interpolation_mode = y\n", 1, "stderr",
             "wrong value of sol.ssr_interpolation_mode: y\n", True),
            ("an interpolation option", ["-i", "#"], None, 1, "stderr", "wrong interpolation mode (-i): #\n", True),
            ("an SSR mode option", ["-s", "x"], None, 1, "stderr", "wrong SSR mode (-s): x\n", True),
            ("a timing option", ["-T", "q"], None, 1, "stderr", "wrong timing reference (-T): q\n", True),
            ("port 0", [], "ntrip.port = 0\n", 1, "stderr", "wrong value of ntrip.port: 0\n", True),
            ("port 65536", [], "ntrip.port = 65536\n", 1, "stderr", "wrong value of ntrip.port: 65536\n", True),
            ("a receiver's serial rate that is no number", ["-d", tty + ":fast"], None, 255, "stderr",
             "Not valid serial settings: %s:fast (baud rate \"fast\" is not a whole number)\n" % tty, False),
            ("a receiver's serial flow word", ["-d", tty + ":115200:8:n:1:bogus"], None, 255, "stderr",
             "Not valid serial settings: %s:115200:8:n:1:bogus (flow control \"bogus\" is neither rts nor off)\n"
             % tty, False),
            ("a serial setting the port does not take", ["-d", tty + ":115200:8:n:15:off"], None, 255, "stderr",
             "SetCommState error: %s: one and a half stop bits (with 5 data bits only)\n" % tty, False),
            ("an output device's serial settings", ["-o", tty + ":fast"], None, 1, "stderr",
             "Not valid serial settings: %s:fast (baud rate \"fast\" is not a whole number)\n" % tty, True),
        ]
        try:
            for what, args, text, status, stream, line, usage in cases:
                with self.subTest(what), tempfile.TemporaryDirectory() as d:
                        args = ["-p", d + "/", "-x"] + list(args)
                        if text is not None:
                            cfg = os.path.join(d, "svc.cfg")
                            with open(cfg, "w") as f:
                                f.write(text)
                            args = ["-f", cfg] + args
                        if "-d" not in args:
                            args += ["-d", "ttyNOPE99"]
                        r = run(args, timeout=20)
                        self.assertEqual(r.returncode, status, r.stdout[-800:] + r.stderr[-800:])
                        said = r.stdout if stream == "stdout" else r.stderr
                        self.assertEqual(said.count(line), 1, said[-1500:])
                        if usage:
                            self.assertTrue(r.stderr.endswith(line + usage_text()), r.stderr[:300])
                        self.assertNotIn("Maybe another process", r.stdout)
                        if status == 1:  # refused before any log file is opened
                            self.assertEqual([f for f in os.listdir(d) if f != "svc.cfg"], [])
        finally:
            os.close(master)

    def test_an_oversized_file_is_refused_in_one_line(self):
        with tempfile.TemporaryDirectory() as d:
            cfg = os.path.join(d, "huge.cfg")
            with open(cfg, "w") as f:
                for i in range(70000):  # some 1.3 MB of keys nobody reads
                    f.write("unknown.key%d = %d\n" % (i, i))
            size = os.path.getsize(cfg)
            r = run(["-f", cfg, "-d", "ttyNOPE99"], timeout=20)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout, "CFG file refused : %s: %d bytes, more than the 1048576 a configuration file "
                                       "may hold\nCFG file loading error\n" % (cfg, size))
            self.assertEqual(r.stderr, "")

    def test_a_key_given_again_and_many_unknown_keys_are_said_in_bounded_lines(self):
        caster = free_port()
        with tempfile.TemporaryDirectory() as d:
            cfg = os.path.join(d, "svc.cfg")
            with open(cfg, "w") as f:
                f.write("ntrip.server = 127.0.0.1\nntrip.port = %d\nsol.ssr_mode = p\nspp.tropopt = UNB3M\n"
                        "ntrip.port = 2101\n" % caster)
                for i in range(25):
                    f.write("unknown.key%02d = 1\n" % i)
            with Running(["-f", cfg, "-p", d + "/"]) as svc:
                self.assertEqual(svc.rc, 0, svc.err[-1500:])
                self.assertEqual(svc.out.count("CFG file: ntrip.port given again on line 5 (2101 not taken): "
                                               "ntrip.port = %d in force\n" % caster), 1, svc.out[:3000])
                named = [l for l in svc.out.splitlines() if l.startswith("CFG file: unknown key")]
                self.assertEqual(named, ["CFG file: unknown key unknown.key%02d (not read)" % i for i in range(20)])
                self.assertEqual(svc.out.count("CFG file: 5 more unknown keys (not read)\n"), 1)
                self.assertIn("NTRIP Server   : 127.0.0.1:%d::" % caster, svc.out)  # the first definition

    def test_the_example_configuration_is_taken_without_a_line(self):
        repo = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(repo, "data", "service.example.cfg")) as f:
                text = f.read()
            # the caster of the example is made a loopback port, the logs go to the test's folder
            text = text.replace("ntrip.server = caster.example.net", "ntrip.server = 127.0.0.1\nntrip.port = %d"
                                % free_port())
            cfg = os.path.join(d, "svc.cfg")
            with open(cfg, "w") as f:
                f.write(text + "log.path = %s/\n" % d)
            with Running(["-f", cfg]) as svc:
                self.assertEqual(svc.rc, 0, svc.err[-1500:])
                self.assertNotIn("CFG file", svc.out)
                self.assertIn("GPS Input Port : UBlox", svc.out)
            self.assertTrue([f for f in os.listdir(d) if f.startswith("osr_")])  # log.txtfile = yes


class Devices(unittest.TestCase):
    def test_a_receiver_that_does_not_open_ends_with_minus_1(self):
        with tempfile.TemporaryDirectory() as d:
            r = run(["-d", "ttyNOPE99", "-p", d + "/", "-x", "-P", "[-3027298.428, 4103289.187, 3818547.016]"])
            self.assertEqual(r.returncode, 255)
            self.assertIn("GNSS Receiver Serial not found; Maybe another process's using the port\n", r.stdout)
            self.assertIn("Fixed RS = [ -3027298.42799999984, 4103289.186999999918, 3818547.015999999829,  ]\n"
                          "            lat: 37.0128, lon: 126.419\n", r.stdout)
            self.assertNotIn("----", r.stdout)  # no banner

    def test_a_refused_port_ends_with_minus_1(self):
        r = run(["-d", "3003", "-p", "/tmp/"])  # a NovAtel port for the default u-blox receiver
        self.assertEqual(r.returncode, 255)
        self.assertIn("port number in 3001-3007 for Novatel but the U-blox set\n", r.stderr)


class OutputDevices(unittest.TestCase):
    def test_a_refused_output_device_text_ends_the_start_with_its_line(self):
        # (-o text, the factory's line on standard error); none of them gets to the receiver device
        cases = [
            ("6060", "Not valid port number: 6060\n"),
            ("tcp:127.0.0.1:6060", "Not valid port number: 6060\n"),
            ("tcp:127.0.0.1:abc", "StreamDeviceName:: error in parsing port number: stoi\n"),
            ("udp:127.0.0.1:70000", "Not valid port number: 70000\n"),
            ("3003", "port number in 3001-3007 for Novatel but the U-blox set\n"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for text, line in cases:
                with self.subTest(text=text):
                    r = run(["-o", text, "-d", "ttyNOPE99", "-p", d + "/", "-x", "-z"])
                    self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                    self.assertIn(line, r.stderr)
                    self.assertTrue(r.stderr.endswith(usage_text()))
                    self.assertNotIn("GNSS Receiver Serial not found", r.stdout)
                    self.assertEqual(os.listdir(d), [])  # nothing opened before the refusal

    def test_an_output_device_not_listening_yet_is_named_in_the_banner(self):
        # the output takes the u-blox ports only: 6001 on a loopback address of its own, where nothing
        # listens
        rnd = random.Random("%d-%f" % (os.getpid(), time.time()))
        text = "tcp:127.%d.%d.%d:6001" % (rnd.randint(1, 254), rnd.randint(0, 255), rnd.randint(1, 254))
        # stopped after the watchdog's first check (3 s of the service's own time), by which the link
        # has tried the device again (1 s after the start)
        with Running(["-s", "p", "-o", text], until=lambda svc: "GPS DR: " in svc.out_so_far()) as svc:
            self.assertEqual(svc.rc, 0, svc.err)
            self.assertIn("OSR Output Port: UBlox, %s, RTCM3 (not connected yet)\n" % text, svc.out)
            self.assertEqual(svc.out.splitlines().count("connection refused"), 1, svc.out)  # tries are silent


class RunningService(unittest.TestCase):
    def test_banner_shut_down_lines_and_log_files_of_one_tag(self):
        caster = free_port()
        with tempfile.TemporaryDirectory() as d:
            cfg = os.path.join(d, "svc.cfg")
            with open(cfg, "w") as f:
                f.write("ntrip.server = 127.0.0.1\nntrip.port = %d\nsol.ssr_mode = p\n"
                        "sol.ssr_interpolation_mode = Z\nsol.ssr_grid_list = [18, 19, 23, 24]\n"
                        "spp.tropopt = UNB3M\nspp.cfgpath = %s\n" % (caster, d))
            with Running(["-f", cfg, "-p", d + "/", "-x", "-z", "-r", "-T", "h"]) as svc:
                self.assertEqual(svc.rc, 0, svc.err)
                out = svc.out
                banner = ("-" * 56 + "\n"
                          "GPS Input Port : UBlox, %s:115200:8:n:1:off, BIN\n"
                          "OSR Output Port: UBlox, %s:115200:8:n:1:off, RTCM3\n"
                          "NTRIP Server   : 127.0.0.1:%d::TRIVE-DUNRA-RT\n"
                          "VRX SSR        : tcp:localhost:7777 disabled\n"
                          "SSR Interp Mode: grid list\n"
                          "SSR Mode       : TRIVE only\n"
                          "Timing Ref.    : SSR-based @ GPS\n" + "-" * 56 + "\n") % (
                              svc.slave_name, svc.slave_name, caster)
                self.assertIn(banner, out)
                self.assertIn("GRID List = [ 18, 19, 23, 24,  ]\n", out)
                self.assertIn("  stopping...\n", out)
                # the NTRIP client's reconnect lines (a refused caster) may come at any moment
                tail = "".join(line for line in out[out.index("[INFO] break loop"):].splitlines(True)
                               if "nbconnect" not in line and "NanoNTRIP::run::" not in line)
                self.assertTrue(tail.startswith("[INFO] break loop\ncorvane::main: receiver stopped\n"
                                                "corvane::main: ntrip stopped\n"), tail)
                self.assertNotIn("vrx stopped", out)
                self.assertIn("# of points = 0\n", out)
                self.assertNotIn("marolvest", out + svc.err)  # the default password is never printed
                files = sorted(os.listdir(d))
                tags = {f.split("_")[-1].rsplit(".", 1)[0] for f in files if f != "svc.cfg"}
                self.assertEqual(len(tags), 1, files)
                tag = tags.pop()
                for name in ["gpsData_%s.txt", "ssrData_%s.txt", "pos_%s.txt", "ephem_%s.txt", "hppos_%s.txt",
                             "osr_%s.txt", "osr_rtcm_%s.bin", "gps_%s.gps", "ssr_rtcm_%s.bin",
                             "gpsData_%s.mat", "ephem_%s.mat"]:
                    self.assertIn(name % tag, files)
                try:
                    import scipy.io
                    m = scipy.io.loadmat(os.path.join(d, "ephem_%s.mat" % tag))
                    self.assertEqual([k for k in m if not k.startswith("__")], [])
                except ImportError:
                    pass

    def test_sigterm_stops_the_service_the_same_way(self):
        with tempfile.TemporaryDirectory() as d:
            with Running(["-s", "p", "-p", d + "/", "-z"], sig=signal.SIGTERM) as svc:
                self.assertEqual(svc.rc, 0, svc.err)
                self.assertIn("corvane::main: receiver stopped\n", svc.out)
                self.assertIn("ephem DB length 0\n", svc.out)

    def test_hangup_and_quit_stop_the_service_in_order_with_the_mat_files(self):
        for sig in (signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(sig=sig.name), tempfile.TemporaryDirectory() as d:
                with Running(["-s", "p", "-p", d + "/", "-z"], sig=sig) as svc:
                    self.assertEqual(svc.rc, 0, svc.err)
                    self.assertIn("  stopping...\n", svc.out)
                    self.assertIn("corvane::main: receiver stopped\n", svc.out)
                    self.assertIn("ephem DB length 0\n", svc.out)
                mats = sorted(f for f in os.listdir(d) if f.endswith(".mat"))
                self.assertEqual([m.split("_")[0] for m in mats], ["ephem", "gpsData"])
                for m in mats:  # the header of a MAT file at least, not the empty claim
                    self.assertGreaterEqual(os.path.getsize(os.path.join(d, m)), 128, m)

    def test_a_second_run_in_the_same_minute_keeps_the_first_runs_files(self):
        with tempfile.TemporaryDirectory() as d:
            # each run is stopped once its log files exist (they are opened before the stop handlers)
            with Running(["-s", "p", "-p", d + "/", "-x"], until=lambda svc: len(os.listdir(d)) > 0):
                pass
            first = sorted(os.listdir(d))
            self.assertTrue(first)
            with Running(["-s", "p", "-p", d + "/", "-x"],
                         until=lambda svc: len(os.listdir(d)) >= 2 * len(first)) as svc:
                self.assertEqual(svc.rc, 0)
            second = sorted(os.listdir(d))
            for f in first:
                self.assertIn(f, second)
            self.assertEqual(len(second), 2 * len(first))

    def test_redirection_sends_the_stream_output_to_the_log_file(self):
        with tempfile.TemporaryDirectory() as d:
            with Running(["-s", "p", "-p", d + "/", "-l"]) as svc:
                self.assertEqual(svc.rc, 0)
                self.assertNotIn("GPS Input Port", svc.out)
            logs = [f for f in os.listdir(d) if f.startswith("log_")]
            self.assertEqual(len(logs), 1)
            with open(os.path.join(d, logs[0])) as f:
                text = f.read()
            self.assertIn("GPS Input Port : UBlox", text)
            self.assertIn("corvane::main: ntrip stopped", text)


if __name__ == "__main__":
    CORVANE = os.path.abspath(sys.argv[1])
    USAGE = sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
