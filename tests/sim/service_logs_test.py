"""The service's log files end to end, against the simulators: the rover's RTCM log and the text logs
hold each epoch while the service runs; a disk that fills up (a small tmpfs) is reported once per log
file and once per MAT file, naming the file and the system's reason, while the rover keeps getting its
frames; two runs with only MAT files started in the same minute keep both runs' files.

Each test runs in a mount and network namespace of its own (unshare), so that its tmpfs and its
simulators on the fixed ports 5555 and 7777 are its alone.
Usage: service_logs_test.py <path of the corvane executable>."""
import fcntl
import glob
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import sim_test_support as sup
from gnss_sim import rtcm3

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
INSIDE = "CORVANE_LOGS_TEST_NAMESPACE"


def frames_in(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return rtcm3.split_frames(f.read())[0]


def wait_frames(path, count, service, limit=90.0):
    """Waits until count RTCM 3 frames came back (or the service ended, or limit s passed)."""
    end = time.monotonic() + limit
    while time.monotonic() < end and service.poll() is None:
        if len(frames_in(path)) >= count:
            return
        time.sleep(0.2)
    raise AssertionError("fewer than %d frames came back" % count)


def start_sims(record, receiver_port=5555, vrx_port=7777):
    p = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--receiver", "ublox",
                          "--receiver-port", str(receiver_port), "--vrx-port", str(vrx_port), "--record", record,
                          "--run-for", "120"], stdout=subprocess.PIPE, text=True)
    sup.wait_listening(p, 2 if vrx_port > 0 else 1)
    return p


def stop(p, timeout=30):
    p.send_signal(signal.SIGINT)
    return p.communicate(timeout=timeout)


def start_service(cwd, log, *args, receiver_port=5555):
    return subprocess.Popen([CORVANE, "-d", str(receiver_port), "-s", "m", "-P", POSITION, "-R",
                             "NOV850          NONE", "-a", os.path.join(sup.DEMO, "cfgs", "igs14.atx"), "-p", log,
                             *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def fill(folder):
    """Fills the file system of folder to the last byte."""
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        for size in (65536, 4096, 1):
            try:
                while True:
                    f.write(b"\0" * size)
            except OSError:
                pass


def loopback_up():
    """Sets the new network namespace's loopback interface up (SIOCGIFFLAGS, SIOCSIFFLAGS | IFF_UP)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(s, 0x8913, request)[:18])[1]
        fcntl.ioctl(s, 0x8914, struct.pack("16sh", b"lo", flags | 1))


class ServiceLogs(unittest.TestCase):
    def test_logs_hold_every_epoch_while_the_service_runs(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "log")
            os.mkdir(log)
            record = os.path.join(tmp, "back.bin")
            sims = start_sims(record)
            service = None
            try:
                service = start_service(tmp, log, "-x")
                wait_frames(record, 12, service)
                sent = frames_in(record)
                # Written while running, before any stop: the frame log holds the rover's frames of
                # every epoch but perhaps the one being solved, the osr_ and ssrData_ logs their lines.
                # The epoch's lines follow its frames: they are waited for (a loaded machine may take a
                # while), the service still running.
                def logs():
                    found = [glob.glob(os.path.join(log, pattern)) for pattern in
                             ("osr_rtcm_*.bin", "osr_2*.txt", "ssrData_*.txt")]
                    if not all(found):
                        return [], 0, 0
                    counts = []
                    for path in (found[1][0], found[2][0]):
                        with open(path) as f:
                            counts.append(len(f.read().splitlines()))
                    return frames_in(found[0][0]), counts[0], counts[1]

                def written():
                    logged, osr, ssr = logs()
                    return len(logged) >= len(sent) - 2 and min(osr, ssr) >= len(sent) // 2 - 1

                end = time.monotonic() + 30
                while not written() and time.monotonic() < end and service.poll() is None:
                    time.sleep(0.1)
                self.assertIsNone(service.poll(), "the service ended")
                logged, osr, ssr = logs()
                self.assertGreaterEqual(len(logged), len(sent) - 2)
                common = min(len(logged), len(sent))
                self.assertEqual(logged[:common], sent[:common])
                self.assertGreaterEqual(osr, len(sent) // 2 - 1)
                self.assertGreaterEqual(ssr, len(sent) // 2 - 1)
            finally:
                if service is not None and service.poll() is None:
                    stop(service)
                stop(sims)

    def test_a_full_disk_is_reported_once_per_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "log")
            os.mkdir(log)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", log], check=True)
            try:
                fill(log)  # files can still be made, but no byte written to them can be kept
                record = os.path.join(tmp, "back.bin")
                sims = start_sims(record)
                try:
                    service = start_service(tmp, log, "-x", "-z", "-r")
                    wait_frames(record, 16, service)  # the rover is served all the same
                    out, err = stop(service)
                finally:
                    stop(sims)
                err = err.decode(errors="replace")
                self.assertEqual(service.returncode, 0, err[-2000:])
                reports = re.findall(r"^(Logging: can't write|MATFile:: can't save) (\S+): (.*)$", err, re.M)
                for _, path, reason in reports:
                    self.assertEqual(os.path.dirname(path), log)
                    self.assertEqual(reason, "No space left on device")
                named = sorted(re.sub(r"\d{4}-\d\d-\d\d-\d\d-\d\d(_\d+)?", "", os.path.basename(path))
                               for _, path, _ in reports)
                # Once for each file that something was written to: the raw receiver log, the frame
                # log, the ephemeris, OSR and SSR lines, and the two MAT files of the stop (hppos_,
                # gpsData_ and pos_ text get no line from this receiver).
                self.assertEqual(named, ["ephem_.mat", "ephem_.txt", "gpsData_.mat", "gps_.gps", "osr_.txt",
                                         "osr_rtcm_.bin", "ssrData_.txt"], err[-3000:])
            finally:
                subprocess.run(["umount", log], check=True)

    def test_two_runs_with_only_mat_files_in_one_minute_keep_both(self):
        for attempt in range(3):
            with tempfile.TemporaryDirectory() as tmp:
                log = os.path.join(tmp, "log")
                os.mkdir(log)
                # The runs must start within one minute: not in its last 15 s.
                while time.localtime().tm_sec > 45:
                    time.sleep(1)
                sims = [start_sims(os.path.join(tmp, "a.bin"), 5555, 7777),
                        start_sims(os.path.join(tmp, "b.bin"), 9999, -1)]
                try:
                    first = start_service(tmp, log, "-z")
                    wait_frames(os.path.join(tmp, "a.bin"), 2, first)
                    second = start_service(tmp, log, "-z", receiver_port=9999)
                    # stopped once it serves its rover (its stop handlers installed long before)
                    wait_frames(os.path.join(tmp, "b.bin"), 2, second)
                    _, err2 = stop(second)  # the second run stops first, the first writes after it
                    _, err1 = stop(first)
                finally:
                    for s in sims:
                        stop(s)
                self.assertEqual(first.returncode, 0, err1[-2000:])
                self.assertEqual(second.returncode, 0, err2[-2000:])
                names = sorted(os.listdir(log))
                tags = {re.sub(r"^(gpsData_|ephem_)(.*)\.mat$", r"\2", n) for n in names}
                if len({t[:16] for t in tags}) > 1:
                    continue  # a new minute began between the starts: nothing shared, try again
                self.assertEqual(len(names), 4, names)
                tag = min(tags)
                self.assertEqual(names, ["ephem_%s.mat" % tag, "ephem_%s_2.mat" % tag, "gpsData_%s.mat" % tag,
                                         "gpsData_%s_2.mat" % tag])
                self.assertIn(b"this run uses the tag " + (tag + "_2").encode(), err2)
                for n in names:
                    self.assertGreaterEqual(os.path.getsize(os.path.join(log, n)), 128)
                return
        self.fail("the two runs never started within one minute")


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_logs_test.py <corvane executable>")
    if os.environ.get(INSIDE) != "1":
        # Again, inside a mount and network namespace of its own (as root, or as an unprivileged user
        # mapped to root where the system allows it).
        env = dict(os.environ, **{INSIDE: "1"})
        for prefix in (["unshare", "-m", "-n"], ["unshare", "-r", "-m", "-n"]):
            probe = subprocess.run(prefix + ["true"], capture_output=True)
            if probe.returncode == 0:
                sys.exit(subprocess.run(prefix + [sys.executable, *sys.argv], env=env).returncode)
        raise SystemExit("service_logs_test: no mount and network namespace (unshare) available")
    loopback_up()
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
