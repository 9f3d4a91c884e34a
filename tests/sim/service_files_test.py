"""The service's files end to end, in one run of the service (-l -x -z) against the receiver simulator
and the VRX server (VRX only), on a loopback address of the run's own:
- the log folder, a nested path, does not exist at the start: it is made, and the osr_ log holds the
  solved epochs within 20 s;
- the log folder is removed 10 s after the start: within 20 s it is back with a new log_ file (the
  redirected console) that holds the lines since, the notice among them, and the notice is on the
  process's own standard error too;
- the text logs are rotated as logrotate's copytruncate does (copied, then truncated in place): 10 s
  later they hold no NUL byte, and the lines written since start them again;
- a symbolic link to a file outside the folder and a FIFO under the run's MAT names: the file keeps
  its bytes, the service exits within 5 s of SIGINT and writes its MAT files under the next suffix.
Usage: service_files_test.py <path of the corvane executable>."""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import sim_test_support as sup
from gnss_sim import cli

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
REMOVE_AT_S = 10.0  # the folder is removed this long after the start
LIMIT_S = 20.0      # the folder and logs back, the first osr_ lines (or those after a rotation) written, within this
STOP_LIMIT_S = 5.0  # the service ends within this after SIGINT


def start_sims(address):
    p = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--address", address,
                          "--receiver", "ublox", "--receiver-port", "5555", "--vrx-port", "7777",
                          "--run-for", "120"], stdout=subprocess.PIPE, text=True)
    sup.wait_listening(p, 2, address)
    return p


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def one(folder, pattern):
    """The one file of the folder named by the pattern, or None."""
    found = glob.glob(os.path.join(folder, pattern))
    return found[0] if len(found) == 1 else None


def wait_for(what, limit, service):
    """Waits until what() gives a true value (or the service ended, or limit s passed)."""
    end = time.monotonic() + limit
    while time.monotonic() < end and service.poll() is None:
        value = what()
        if value:
            return value
        time.sleep(0.2)
    return what()


def lines(path):
    return [line for line in read(path).split(b"\n") if line] if path else []


class ServiceFiles(unittest.TestCase):
    def test_folder_missing_then_removed_logs_rotated_mat_names_taken(self):
        address = cli.own_address()
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "missing", "nested", "log")
            outside = os.path.join(tmp, "outside")
            os.mkdir(outside)
            target = os.path.join(outside, "target.mat")
            with open(target, "wb") as f:
                f.write(b"kept")
            out_path, err_path = os.path.join(tmp, "out.txt"), os.path.join(tmp, "err.txt")
            sims = start_sims(address)
            service = None
            try:
                with open(out_path, "wb") as out, open(err_path, "wb") as err:
                    service = subprocess.Popen(
                        [CORVANE, "-d", "tcp:%s:5555" % address, "-M", "tcp:%s:7777" % address, "-s", "m", "-P",
                         POSITION, "-R", "NOV850          NONE", "-a",
                         os.path.join(sup.DEMO, "cfgs", "igs14.atx"), "-p", log, "-l", "-x", "-z"],
                        cwd=tmp, stdout=out, stderr=err)
                started = time.monotonic()

                # The folder missing at the start: made, and the osr_ log takes the solved epochs.
                first = wait_for(lambda: len(lines(one(log, "osr_2*.txt"))) >= 3 and one(log, "osr_2*.txt"),
                                 LIMIT_S, service)
                self.assertTrue(first, "no osr_ log with solved epochs in %s within %g s: %s"
                                % (log, LIMIT_S, os.listdir(log) if os.path.isdir(log) else "no folder"))
                self.assertIn(b"corvane::main: log folder %s did not exist; made it\n" % log.encode(),
                              read(err_path))
                tag = re.match(r"osr_(.*)\.txt$", os.path.basename(first)).group(1)

                # The folder removed: back with a new console file that holds the notice.
                time.sleep(max(0.0, started + REMOVE_AT_S - time.monotonic()))
                shutil.rmtree(log)
                removed = time.monotonic()
                notice = b"corvane::main: log folder %s is gone; made it again, the logs go on there\n" % log.encode()
                console = os.path.join(log, "log_%s.txt" % tag)
                back = wait_for(lambda: notice in read(console), LIMIT_S, service)
                self.assertTrue(back, "no console file with the notice within %g s: %s"
                                % (LIMIT_S, os.listdir(log) if os.path.isdir(log) else "no folder"))
                sys.stderr.write("folder back with its console file %.1f s after the removal\n"
                                 % (time.monotonic() - removed))
                self.assertIn(notice, read(err_path))
                osr = os.path.join(log, "osr_%s.txt" % tag)
                self.assertTrue(wait_for(lambda: len(lines(osr)) >= 2, LIMIT_S, service), os.listdir(log))

                # logrotate's copytruncate on every text log of the run.
                rotated = os.path.join(tmp, "rotated")
                os.mkdir(rotated)
                texts = sorted(glob.glob(os.path.join(log, "*.txt")))
                for path in texts:
                    shutil.copyfile(path, os.path.join(rotated, os.path.basename(path)))
                    with open(path, "r+b") as f:
                        f.truncate(0)
                cut = len(lines(os.path.join(rotated, os.path.basename(osr))))
                # the lines written after the rotation (a loaded machine may take a while for them)
                wait_for(lambda: len(lines(osr)) >= 5, LIMIT_S, service)
                for path in texts:
                    self.assertEqual(read(path).count(b"\0"), 0, "NUL bytes in %s" % path)
                after = lines(osr)
                self.assertGreaterEqual(len(after), 5, "the osr_ log took no lines after its rotation")
                self.assertTrue(all(re.match(rb"\d+(\.\d+)?\t", line) for line in after), after[:3])
                self.assertGreater(cut, 0)

                # Under the run's MAT names: a link to the file outside, a FIFO.
                os.symlink(target, os.path.join(log, "gpsData_%s.mat" % tag))
                os.mkfifo(os.path.join(log, "ephem_%s.mat" % tag))
                self.assertIsNone(service.poll(), "the service ended")
                service.send_signal(signal.SIGINT)
                stopping = time.monotonic()
                try:
                    service.wait(timeout=STOP_LIMIT_S)
                except subprocess.TimeoutExpired:
                    self.fail("the service did not end within %g s of SIGINT" % STOP_LIMIT_S)
                sys.stderr.write("ended %.1f s after SIGINT\n" % (time.monotonic() - stopping))
            finally:
                if service is not None and service.poll() is None:
                    service.kill()
                    service.wait(timeout=30)
                sims.send_signal(signal.SIGINT)
                sims.communicate(timeout=30)

            self.assertEqual(service.returncode, 0, read(err_path)[-2000:])
            self.assertEqual(read(target), b"kept")
            self.assertTrue(os.path.islink(os.path.join(log, "gpsData_%s.mat" % tag)))
            self.assertGreaterEqual(os.path.getsize(os.path.join(log, "gpsData_%s_2.mat" % tag)), 128)
            self.assertGreater(os.path.getsize(os.path.join(log, "ephem_%s_2.mat" % tag)), 128)
            # The console file after its rotation: the lines of the stop and of the MAT files, no hole.
            text = read(console)
            self.assertEqual(text.count(b"\0"), 0, "NUL bytes in %s" % console)
            self.assertIn(b"corvane::main: receiver stopped\n", text)
            for prefix in (b"gpsData_", b"ephem_"):
                name = os.path.join(log, prefix.decode() + tag).encode()
                self.assertIn(b"MATFile:: %s.mat is taken, saving %s_2.mat instead\n" % (name, name), text)
            self.assertEqual(read(err_path).count(b"corvane::main: log folder"), 2, read(err_path)[-2000:])


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_files_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
