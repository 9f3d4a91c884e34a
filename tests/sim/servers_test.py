"""The launcher's servers on free loopback ports: paced epochs on one schedule, the recording of what
the client writes back, the caster's answers, and the command-line errors."""
import math
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import sim_test_support as sup
from gnss_sim import novatel, rtcm3, trive

sup.require(sup.NAV, sup.SP3)
RUN = os.path.join(sup.TOOLS, "run_sims.py")
POSECEF = re.escape(b"\xb5\x62\x01\x01\x14\x00")  # the head of a u-blox NAV-POSECEF frame


def start(*extra):
    p = subprocess.Popen([sys.executable, RUN, "--nav", sup.NAV, "--sp3", sup.SP3, "--speed", "20",
                          "--run-for", "20", *extra], stdout=subprocess.PIPE, text=True)
    ports = {}
    wanted = sum(1 for k, flag in enumerate(extra)
                 if flag in ("--receiver-port", "--vrx-port", "--caster-port") and extra[k + 1] != "-1")
    while len(ports) < wanted:
        line = p.stdout.readline()
        if not line:
            raise AssertionError("launcher ended early")
        m = re.match(r"\[(\w+)\] listening on 127\.0\.0\.1:(\d+)", line)
        if m:
            ports[m.group(1)] = int(m.group(2))
    return p, ports


def collect(sock, seconds, until=None):
    sock.settimeout(0.05)
    data = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
        if until and until(data):
            break
    return data


def lines_until(p, pattern):
    """The simulator's lines up to the first that matches pattern (all of them if it ends first)."""
    text = ""
    for line in iter(p.stdout.readline, ""):
        text += line
        if re.search(pattern, line):
            break
    return text


def stop(p):
    """Stops a simulator by SIGTERM; one that does not end within 10 s is killed and the test fails."""
    p.terminate()
    try:
        return p.communicate(timeout=10)[0]
    except subprocess.TimeoutExpired:
        p.kill()
        out = p.communicate()[0]
        raise AssertionError("%s did not end within 10 s of SIGTERM:\n%s" % (p.args[1], out)) from None


def epochs_of(data):
    frames, bad = rtcm3.split_frames(data)
    assert bad == 0
    return sorted({trive.decode_message(f[3:-3])[0]["epoch"] for f in frames})


class Servers(unittest.TestCase):
    def test_receiver_and_vrx_share_one_schedule_and_the_reply_is_recorded(self):
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "back.bin")
            p, ports = start("--receiver-port", "0", "--vrx-port", "0", "--record", record)
            try:
                v = socket.create_connection(("127.0.0.1", ports["vrx"]))
                first = collect(v, 1.0, until=lambda d: len(d) > 0)
                self.assertTrue(first, "the VRX server sends within 1 s of the connection")
                r = socket.create_connection(("127.0.0.1", ports["receiver"]))
                reply = rtcm3.frame(b"\x3e\xd0" + bytes(19))
                r.sendall(reply)
                got_r = collect(r, 1.5)
                got_v = first + collect(v, 1.5)
                r.close()
                v.close()
            finally:
                out = stop(p)
            self.assertIn("[receiver] client", out)
            with open(record, "rb") as f:
                self.assertEqual(f.read(), reply)
            # NAV-TIMEGPS epochs of the receiver and TRIVE epochs of the VRX cover the same seconds.
            tows = sorted(int.from_bytes(got_r[k + 6:k + 10], "little") // 1000
                          for k in [m.start() for m in re.finditer(b"\xb5\x62\x01\x20", got_r)])
            trive_epochs = epochs_of(got_v)
            self.assertGreaterEqual(len(tows), 5)
            self.assertEqual(trive_epochs[0], 325800)
            self.assertTrue(set(tows) <= set(range(trive_epochs[0], trive_epochs[-1] + 3)))
            self.assertEqual(tows, list(range(tows[0], tows[0] + len(tows))))

    def test_crafted_frames_follow_their_epoch(self):
        p, ports = start("--receiver-port", "0", "--vrx-port", "-1", "--inject", "hpposecef,every=1",
                         "--inject", "posecef,at=1,dt=300", "--inject", "timegps,at=2,week=9999",
                         "--inject", "posecef,at=2,repeat=2", "--inject", "posecef,at=3,dt=601,repeat=2,alternate=1")
        try:
            r = socket.create_connection(("127.0.0.1", ports["receiver"]))
            got = collect(r, 1.0)
            r.close()
        finally:
            stop(p)
        # (message, week or None, seconds of week) of each UBX frame but the subframes, per the UBX layouts.
        seen = []
        k = 0
        while k + 8 <= len(got):
            self.assertEqual(got[k:k + 2], b"\xb5\x62")
            cls, mid, n = struct.unpack("<BBH", got[k + 2:k + 6])
            body = got[k + 6:k + 6 + n]
            a = b = 0
            for byte in got[k + 2:k + 6 + n]:
                a = (a + byte) & 0xFF
                b = (b + a) & 0xFF
            self.assertEqual(got[k + 6 + n:k + 8 + n], bytes((a, b)))
            if (cls, mid) == (1, 0x20):
                seen.append(("timegps", struct.unpack("<h", body[8:10])[0], struct.unpack("<I", body[:4])[0] // 1000))
            elif (cls, mid) == (1, 0x01):
                seen.append(("posecef", None, struct.unpack("<I", body[:4])[0] // 1000))
            elif (cls, mid) == (1, 0x13):
                x = struct.unpack("<i", body[8:12])[0] * 1e-2 + struct.unpack("<b", body[20:21])[0] * 1e-4
                self.assertAlmostEqual(x, -3027298.428, places=4)
                seen.append(("hpposecef", None, struct.unpack("<I", body[4:8])[0] // 1000))
            k += 8 + n
        t = 325800
        self.assertEqual(seen[:20], [
            ("timegps", 2155, t), ("posecef", None, t), ("hpposecef", None, t),
            ("timegps", 2155, t + 1), ("posecef", None, t + 1), ("hpposecef", None, t + 1),
            ("posecef", None, t + 301),
            ("timegps", 2155, t + 2), ("posecef", None, t + 2), ("hpposecef", None, t + 2),
            ("timegps", 9999, t + 2), ("posecef", None, t + 2), ("posecef", None, t + 2),
            ("timegps", 2155, t + 3), ("posecef", None, t + 3), ("hpposecef", None, t + 3),
            ("posecef", None, t + 604), ("posecef", None, t + 3), ("posecef", None, t + 604), ("posecef", None, t + 3)])

    def test_caster_modes(self):
        cases = [
            ("ok", b"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n", True),
            ("wrong-type", b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", False),
            ("silent", b"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n", False),
            ("ntrip1", b"ICY 200 OK\r\n\r\n", True),
        ]
        for mode, head, data in cases:
            with self.subTest(mode=mode):
                p, ports = start("--receiver", "none", "--vrx-port", "-1", "--caster-port", "0",
                                 "--caster-mode", mode, "--mountpoint", "TRIVE")
                try:
                    c = socket.create_connection(("127.0.0.1", ports["caster"]))
                    c.sendall(b"GET /TRIVE HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n")
                    got = collect(c, 0.8)
                    c.close()
                finally:
                    stop(p)
                self.assertTrue(got.startswith(head), got[:100])
                body = got.split(b"\r\n\r\n", 1)[1]
                self.assertEqual(bool(body), data)
                if mode == "ok":
                    size, rest = body.split(b"\r\n", 1)
                    self.assertTrue(epochs_of(rest[:int(size, 16)]))

    def test_caster_modes_of_odd_moments(self):
        # (mode options, the epochs (from the first) of each chunk the caster sends, with the stamp of
        # each record of the copies mode moved to those of the week): genuine records sent at once, ahead
        # or followed by a copy an hour old; after the burst and the records ahead nothing comes while the
        # connection stays open.
        first = 325800
        cases = [(["burst", "--caster-count", "3", "--caster-span", "4"], [[0], [1], [2], [3, 4, 5, 6]],
                  "records of 2021-04-28 18:30:03 to 2021-04-28 18:30:06 GPST sent at once"),
                 (["batch", "--caster-count", "4"], [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]],
                  "records of 2021-04-28 18:30:04 to 2021-04-28 18:30:07 GPST sent at once"),
                 (["ahead", "--caster-count", "2", "--caster-span", "3", "--caster-ahead", "15"],
                  [[0], [1], [17], [18], [19]], "the last record ahead sent at 2021-04-28 18:30:04 GPST"),
                 (["copies", "--caster-copy-age", "3600"], [[-3600, 0], [-3599, 1], [-3598, 2]],
                  "each record preceded by a copy of it stamped 3600 s earlier")]
        for options, chunks, said in cases:
            with self.subTest(mode=options[0]):
                p, ports = start("--receiver", "none", "--vrx-port", "-1", "--caster-port", "0",
                                 "--caster-mode", *options)
                try:
                    c = socket.create_connection(("127.0.0.1", ports["caster"]))
                    c.sendall(b"GET /TRIVE HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n")
                    # 1.5 s: 30 epochs at speed 20, so the burst and the records ahead are long over.
                    got = collect(c, 1.5)
                    c.close()
                finally:
                    out = stop(p)
                self.assertTrue(got.startswith(b"HTTP/1.1 200 OK\r\n"), got[:100])
                body = got.split(b"\r\n\r\n", 1)[1]
                seen = []
                while body.count(b"\r\n") >= 2:
                    size, body = body.split(b"\r\n", 1)
                    chunk, body = body[:int(size, 16)], body[int(size, 16) + 2:]
                    frames, bad = rtcm3.split_frames(chunk)
                    self.assertEqual(bad, 0)
                    in_order = [trive.decode_message(f[3:-3])[0]["epoch"] - first for f in frames]
                    # Each record whole, one after the other (the copy before its record).
                    seen.append([e for k, e in enumerate(in_order) if k == 0 or e != in_order[k - 1]])
                if options[0] in ("burst", "ahead"):
                    self.assertEqual(seen, chunks, "then nothing more")
                else:
                    self.assertEqual(seen[:len(chunks)], chunks)
                self.assertIn(said, out)

    def test_caster_failure_modes_and_bare_connections(self):
        cases = [
            ("refuse-vary", rb"HTTP/1\.1 401 Unauthorized \(attempt (\d+) at [\d.]+\)\r\n.*\r\n\r\n$"),
            ("unavailable", rb"HTTP/1\.1 503 Service Unavailable\r\n.*\r\n\r\n$"),
            ("garbage", rb"\x16\x03\x01[^\r]*garbled (\d+)\r\n"),
            ("close", rb"$"),
        ]
        for mode, answer in cases:
            with self.subTest(mode=mode):
                p, ports = start("--receiver", "none", "--vrx-port", "-1", "--caster-port", "0",
                                 "--caster-mode", mode)
                out = ""
                try:
                    got = []
                    for _ in range(2):
                        c = socket.create_connection(("127.0.0.1", ports["caster"]))
                        c.sendall(b"GET /TRIVE HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n")
                        got.append(collect(c, 5.0))  # ends when the caster closes
                        c.close()
                    socket.create_connection(("127.0.0.1", ports["caster"])).close()  # a probe's connection
                    out = lines_until(p, r"\[caster\] bare connection from ")  # said once the probe is seen
                finally:
                    out += stop(p)
                matches = [re.match(answer, g, re.DOTALL) for g in got]
                self.assertTrue(all(matches), got)
                if mode in ("refuse-vary", "garbage"):
                    self.assertNotEqual(got[0], got[1])  # each answer carries its number
                self.assertEqual(len(re.findall(r"\[caster\] request: GET /TRIVE", out)), 2, out)
                self.assertEqual(len(re.findall(r"\[caster\] bare connection from 127\.0\.0\.1:\d+", out)), 1, out)
                self.assertEqual(len(re.findall(r"\[caster\] client .* connected", out)), 3, out)

    def test_caster_drops_after_count_and_refuses_other_mountpoints(self):
        p, ports = start("--receiver", "none", "--vrx-port", "-1", "--caster-port", "0", "--caster-mode", "drop",
                         "--caster-count", "3", "--mountpoint", "TRIVE")
        try:
            c = socket.create_connection(("127.0.0.1", ports["caster"]))
            c.sendall(b"GET /TRIVE HTTP/1.1\r\n\r\n")
            got = collect(c, 5.0)        # ends when the caster closes
            c.close()
            c = socket.create_connection(("127.0.0.1", ports["caster"]))
            c.sendall(b"GET /OTHER HTTP/1.1\r\n\r\n")
            other = collect(c, 2.0)
            c.close()
        finally:
            stop(p)
        body = got.split(b"\r\n\r\n", 1)[1]
        chunks = []
        while body:
            size, body = body.split(b"\r\n", 1)
            chunks.append(body[:int(size, 16)])
            body = body[int(size, 16) + 2:]
        self.assertEqual(len(chunks), 3)
        self.assertEqual(epochs_of(b"".join(chunks)), [325800, 325801, 325802])
        self.assertTrue(other.startswith(b"HTTP/1.1 404"))

    def test_novatel_receiver_prints_the_commands_it_gets(self):
        p, ports = start("--receiver", "novatel", "--receiver-port", "0", "--vrx-port", "-1")
        out = ""
        try:
            r = socket.create_connection(("127.0.0.1", ports["receiver"]))
            r.sendall(b"log bestposb ontime 1\r\nlog gpsephemb ontime 5\r\n")
            r.sendall(rtcm3.frame(b"\x3e\xd0" + bytes(19)) + b"unlog bestposb\r\n")
            got = collect(r, 0.6)
            r.close()
            out = lines_until(p, r"\[receiver\] command: unlog bestposb")  # the last command said
        finally:
            out += stop(p)
        self.assertIn("[receiver] command: log bestposb ontime 1", out)
        self.assertIn("[receiver] command: log gpsephemb ontime 5", out)
        self.assertIn("[receiver] command: unlog bestposb\n", out)
        self.assertEqual(got[:3], novatel.SYNC)
        n = int.from_bytes(got[8:10], "little")
        self.assertEqual(int.from_bytes(got[28 + n:32 + n], "little"), novatel.crc32(got[:28 + n]))

    def test_bad_options_give_one_line_and_exit_2(self):
        cases = [(["--start", "yesterday"], "bad --start"),
                 (["--nav", "/nonexistent.21n"], "cannot read navigation file"),
                 (["--position", "1,2"], "three ECEF coordinates"),
                 (["--speed", "0"], "--speed must be positive"),
                 (["--inject", "posecef,foo=1"], "keys are at, every"),
                 (["--inject", "posecef,repeat=x"], "repeat='x' is no number"),
                 (["--inject", "hpposecef,replace=1"], "only posecef, timegps, bestpos replace"),
                 (["--receiver", "novatel", "--inject", "posecef"], "a novatel receiver sends no posecef frame"),
                 (["--caster-port", "0", "--caster-mode", "batch", "--caster-count", "0"],
                  "--caster-count must be 1 or more"),
                 (["--caster-port", "0", "--caster-mode", "burst", "--caster-span", "0"],
                  "--caster-span must be 1 or more")]
        for args, text in cases:
            with self.subTest(args=args):
                r = subprocess.run([sys.executable, RUN, "--receiver-port", "0", "--vrx-port", "-1", *args],
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertIn(text, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1)


class ReceiverSim(unittest.TestCase):
    def test_serves_a_position_given_with_a_leading_minus(self):
        # Its values reach the launcher whole, a negative coordinate too: the antenna's NAV-POSECEF says it.
        position = (-3027298.428, 4103289.187, 3818547.016)
        p = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "receiver_sim.py"), "--nav", sup.NAV,
                              "--port", "0", "--speed", "20", "--run-for", "20",
                              "--position=%r,%r,%r" % position], stdout=subprocess.PIPE, text=True)
        try:
            port = sup.wait_listening(p, 1)["receiver"]
            r = socket.create_connection(("127.0.0.1", port))
            got = collect(r, 2.0, until=lambda d: (m := re.search(POSECEF, d)) is not None and len(d) >= m.end() + 16)
            r.close()
        finally:
            stop(p)
        k = re.search(POSECEF, got)
        self.assertIsNotNone(k, "no NAV-POSECEF from the receiver")
        ecef = struct.unpack("<3i", got[k.end() + 4:k.end() + 16])
        self.assertEqual(ecef, tuple(round(v * 100) for v in position))


class Relay(unittest.TestCase):
    """tools/sim/relay.py between a client and a server that sends a numbered piece every 0.1 s."""

    PIECES = 30
    SLACK_S = 0.15  # the pieces' lateness beyond what the relay should give them (scheduling, a loaded machine)

    def through_relay(self, *moments):
        """[(s from the connection when the server sent piece k, s when the client got it)] and the s
        the client's bytes took to the server."""
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        p = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "relay.py"), "--to",
                              str(server.getsockname()[1]), *moments, "--run-for", "30"],
                             stdout=subprocess.PIPE, text=True)
        try:
            port = sup.wait_listening(p, 1)["relay"]
            client = socket.create_connection(("127.0.0.1", port))
            server.settimeout(5)
            conn, _ = server.accept()
            t0 = time.monotonic()
            client.sendall(b"log bestposb ontime 1\r\n")
            conn.settimeout(2)
            self.assertEqual(conn.recv(100), b"log bestposb ontime 1\r\n")
            back = time.monotonic() - t0
            sent = []

            def send():
                for k in range(self.PIECES):
                    time.sleep(max(0.0, t0 + 0.1 * k - time.monotonic()))
                    sent.append(time.monotonic() - t0)
                    conn.sendall(b"%04d" % k)

            sender = threading.Thread(target=send)
            sender.start()
            got, arrived = b"", []
            client.settimeout(0.02)
            end = time.monotonic() + 0.1 * self.PIECES + 3
            while len(got) < 4 * self.PIECES and time.monotonic() < end:
                try:
                    chunk = client.recv(4096)
                except socket.timeout:
                    continue
                got += chunk
                arrived += [time.monotonic() - t0] * (len(got) // 4 - len(arrived))
            sender.join()
            client.close()
            conn.close()
        finally:
            server.close()
            out = stop(p)
        self.assertEqual(got, b"".join(b"%04d" % k for k in range(self.PIECES)), out)
        return list(zip(sent, arrived)), back, out

    def test_holds_and_delays(self):
        # (relay options, when a piece sent at t s is due (or the earliest and the latest moment), a line
        # the relay says)
        cases = [(["--hold", "1,1"], lambda t: 2.0 if 1.0 <= t < 2.0 else t, "handed on"),
                 (["--delay", "0,0.3"], lambda t: t + 0.3, "delay of 0.3 s from now on"),
                 (["--delay", "1,0.5"], lambda t: t + 0.5 if t >= 1.0 else t, "delay of 0.5 s from now on"),
                 # A delay's backlog handed on at once, and no delay after it.
                 (["--delay", "0,1", "--flush", "1.5"], lambda t: min(t + 1, 1.5) if t < 1.5 else t,
                  "delay ends, its backlog handed on at once"),
                 # From 1 s on the link passes half the bytes that come: each piece takes 0.2 s, and the
                 # delay grows by a second a second.
                 (["--rate", "1,0.5"], lambda t: t if t < 1 else 1 + (t - 1) / 0.5 + 0.2,
                  "rate of 0.5 of the data's from now on"),
                 # Up to 0.6 s more, in order.
                 (["--jitter", "0,0.6"], lambda t: (t, t + 0.6), "jitter of up to 0.6 s from now on"),
                 # From 1 s on everything kept is handed on at 1.0, 1.5, 2.0, 2.5 s; the bursts end at 2.2 s, the
                 # pieces after it behind those of the last burst.
                 (["--burst", "1,0.5", "--burst", "2.2,0"],
                  lambda t: t if t < 1 else 1 + math.ceil((t - 1) / 0.5) * 0.5 if t < 2.2 else max(t, 2.5),
                  "bursts every 0.5 s from now on")]
        for moments, due, said in cases:
            with self.subTest(moments=moments):
                pieces, back, out = self.through_relay(*moments)
                self.assertLess(back, self.SLACK_S, "the client's bytes are never held")
                # Pieces sent within the slack of a moment may fall on either side of it.
                lo, hi = (lambda t: min(due(t)), lambda t: max(due(t))) if isinstance(due(0), tuple) else (due, due)
                wrong = [(round(t, 2), round(at, 2)) for t, at in pieces
                         if not lo(t - self.SLACK_S) - 0.05 <= at <= hi(t + self.SLACK_S) + self.SLACK_S]
                self.assertEqual(wrong, [], "pieces (sent, got) off their due time")
                self.assertIn(said, out)
                if "--jitter" in moments:  # the delays differ from piece to piece
                    lags = [at - t for t, at in pieces]
                    self.assertGreater(max(lags) - min(lags), 0.2, lags)


    def test_bad_moments_give_one_line_and_exit_2(self):
        cases = [(["--hold", "1"], "bad --hold '1' (use AT,SECONDS or AT,SECONDS,RATE)"),
                 (["--hold", "1,2,-3"], "no negative moment, length or rate"),
                 (["--rate", "1,0"], "the rate must lie above 0"),
                 (["--rate", "1"], "bad --rate '1' (use AT,RATE)"),
                 (["--flush", "x"], "bad --flush 'x' (use AT)"),
                 (["--flush", "-1"], "no negative moment"),
                 (["--jitter", "0,-1"], "no negative moment or length"),
                 (["--burst", "2"], "bad --burst '2' (use AT,EVERY)"),
                 (["--dead", "1"], "bad --dead '1' (use AT,SECONDS)"),
                 (["--half-open", "1", "--dead", "1,2"], "--half-open and --dead exclude each other")]
        for args, text in cases:
            with self.subTest(args=args):
                r = subprocess.run([sys.executable, os.path.join(sup.TOOLS, "relay.py"), "--to", "1", *args],
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertIn(text, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1)

    def test_half_open_and_dead(self):
        # The connection open at 0.5 s passes nothing more and is never closed; one made in the 1.5 s
        # after is closed at once (--half-open), or accepted and silent both ways until its client closes it
        # (--dead: the server gone behind a relay that still accepts); a later one relayed.
        cases = [("--half-open", ["closed at once"]),
                 ("--dead", ["accepted at unix", "closed by its client at unix",
                             "the server back, new connections relayed from now on at unix"])]
        for option, said in cases:
            with self.subTest(option):
                server = socket.socket()
                server.bind(("127.0.0.1", 0))
                server.listen(4)
                server.settimeout(5)
                p = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "relay.py"), "--to",
                                      str(server.getsockname()[1]), option, "0.5,1.5", "--run-for", "30"],
                                     stdout=subprocess.PIPE, text=True)
                try:
                    port = sup.wait_listening(p, 1)["relay"]
                    t0 = time.monotonic()
                    first = socket.create_connection(("127.0.0.1", port))
                    conn, _ = server.accept()
                    conn.sendall(b"a")
                    self.assertEqual(collect(first, 1.0, until=lambda d: d), b"a")
                    time.sleep(max(0.0, t0 + 1.0 - time.monotonic()))
                    try:
                        conn.sendall(b"b")
                    except OSError:
                        pass
                    second = socket.create_connection(("127.0.0.1", port))
                    second.settimeout(0.8)
                    if option == "--half-open":
                        self.assertEqual(second.recv(100), b"", "a connection within 1.5 s of the moment closed at once")
                    else:
                        second.sendall(b"x")
                        with self.assertRaises(socket.timeout, msg="nothing, not even a close, on a dead connection"):
                            second.recv(100)
                        server.settimeout(0.2)
                        with self.assertRaises(socket.timeout, msg="a dead connection reaches the server"):
                            server.accept()
                        server.settimeout(5)
                    second.close()
                    first.settimeout(0.5)
                    with self.assertRaises(socket.timeout, msg="nothing, not even a close, on the half-open connection"):
                        first.recv(100)
                    time.sleep(max(0.0, t0 + 2.3 - time.monotonic()))
                    third = socket.create_connection(("127.0.0.1", port))
                    conn3, _ = server.accept()
                    conn3.sendall(b"c")
                    self.assertEqual(collect(third, 1.0, until=lambda d: d), b"c")
                    third.sendall(b"d")
                    conn3.settimeout(1.0)
                    self.assertEqual(conn3.recv(100), b"d")
                    for s in (first, third, conn, conn3):
                        s.close()
                finally:
                    server.close()
                    out = stop(p)
                self.assertIn("half-open at unix", out)
                for text in said:
                    self.assertIn(text, out)

    def test_a_growing_delay_hands_on_in_order_and_logs_each_piece(self):
        growth = (0.5, 0.5, 1.0, 0.5)  # from 0.5 s on 0.5 s a second for 1 s, held 0.5 s, back by 3 s

        def delay(t):
            at, rate, span, held = growth
            return max(0.0, min(rate * (t - at), rate * span, rate * span - rate * (t - at - span - held)))

        def within(t, value, late=0.0):
            """Whether a delay lies within those of the moments within the slack of t (plus `late`)."""
            near = (delay(t - self.SLACK_S), delay(t + self.SLACK_S))
            return min(near) - 0.05 <= value <= max(near) + late + 0.05

        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "delivery.log")
            pieces, _, out = self.through_relay("--delay-growth", ",".join("%g" % v for v in growth),
                                                 "--delivery-log", log)
            with open(log) as f:
                lines = [line.split() for line in f]
        wrong = [(round(t, 2), round(at, 2)) for t, at in pieces if not within(t, at - t, self.SLACK_S)]
        self.assertEqual(wrong, [], "pieces (sent, got) off their due time")
        # (The delay is back to 0 at 3 s, when the client has all and the relay stops.)
        for said in ("delay growing by 0.5 s a second for 1 s from now on", "delay held at 0.5 s for 0.5 s",
                     "delay falling back by 0.5 s a second"):
            self.assertIn(said, out)
        # A line per piece handed on: the relay's connection to the server, the bytes up to the piece's end,
        # read <= due <= sent (sent late by no more than the slack), the due time the read time and the delay.
        self.assertEqual({v[0] for v in lines}, {"relay"})
        ends = [int(v[2]) for v in lines]
        self.assertEqual(ends, sorted(ends))
        self.assertEqual(ends[-1], 4 * self.PIECES)
        read, due, sent = ([float(v[k]) for v in lines] for k in (3, 4, 5))
        first = read[0]
        off = [(round(r - first, 2), round(d - r, 2)) for r, d in zip(read, due) if not within(r - first, d - r)]
        self.assertEqual(off, [], "(read, due - read) off the growth")
        self.assertEqual([k for k, (d, s) in enumerate(zip(due, sent)) if not d - 1e-3 <= s <= d + self.SLACK_S], [])

    def test_a_hold_drained_at_a_line_pace_hands_on_in_order_and_logs_each_part(self):
        # The server sends 4 bytes every 0.1 s (40 B/s). Held from 0.5 s to 1.5 s (10 pieces), then drained at
        # 80 B/s: piece k (sent at 0.1 k s) passes the line at 1.5 + 4 (k - 4) / 80 s, those sent meanwhile
        # queued behind the held ones, until the line has caught up at 2.5 s; at once from then on.
        hold_end, rate = 1.5, 80.0

        def due(t):
            return max(t, hold_end + 4 * (round(t / 0.1) - 4) / rate) if 0.5 <= t < 2.5 else t

        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "delivery.log")
            pieces, _, out = self.through_relay("--hold", "0.5,1,%g" % rate, "--delivery-log", log)
            with open(log) as f:
                lines = [line.split() for line in f]
        # Pieces sent within the slack of a moment may fall on either side of it.
        wrong = [(round(t, 2), round(at, 2)) for t, at in pieces
                 if not min(due(t - self.SLACK_S), due(t)) - 0.05 <= at <= max(due(t + self.SLACK_S), due(t)) + self.SLACK_S]
        self.assertEqual(wrong, [], "pieces (sent, got) off their due time")
        held = [at for t, at in pieces if 0.5 + self.SLACK_S <= t < hold_end - self.SLACK_S]
        steps = [round(b - a, 3) for a, b in zip(held, held[1:])]
        self.assertTrue(all(0.02 <= step <= 0.1 for step in steps), "held pieces handed on %s s apart, not at the "
                        "line's pace (0.05 s a piece)" % steps)
        for said in ("hold of 1 s begins", "drain of the held bytes at 80 B/s begins", "drain ends at unix"):
            self.assertIn(said, out)
        self.assertNotIn("handed on 4 bytes at once", out)
        # The log: a line per part; the due moments of the held bytes' parts lie a byte's time (1/80 s) apart
        # for each byte, those of the bytes read after 2.6 s on at their reading.
        parts = [(int(v[2]), float(v[3]), float(v[4]), float(v[5])) for v in lines]
        self.assertEqual([end for end, *_ in parts], sorted(end for end, *_ in parts))
        self.assertEqual(parts[-1][0], 4 * self.PIECES)
        first = next(p for p in parts if p[0] > 20)  # the first part of piece 5, the first held
        drift = [(end, round(d - first[2] - (end - first[0]) / rate, 3)) for end, _, d, _ in parts
                 if first[0] <= end <= 60]
        self.assertEqual([e for e in drift if abs(e[1]) > 1e-3], [], "(END, due off the line's pace)")
        self.assertGreater(len(drift), 30, "the held bytes passed in parts of a byte")
        start = parts[0][1]
        late = [(end, round(d - r, 3)) for end, r, d, _ in parts if r - start >= 2.6 and d - r > 1e-3]
        self.assertEqual(late, [], "(END, due after reading) of bytes read once the line had caught up")


class DeliveryLog(unittest.TestCase):
    """relay.py --delay-growth's bad values, and the tests' reading of delivery logs."""

    def test_bad_growths_give_one_line_and_exit_2(self):
        for text in ("1,0.1,60", "1,1,60,10", "1,0,60,10", "-1,0.1,60,10", "1,0.1,x,10"):
            with self.subTest(text=text):
                r = subprocess.run([sys.executable, os.path.join(sup.TOOLS, "relay.py"), "--to", "1",
                                    "--delay-growth", text], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertIn("--delay-growth", r.stderr)

    def test_delivery_read_from_the_simulators_and_the_relay(self):
        """sim_test_support.deliveries: a server's lateness, plus, for the connection a relay passed on, the
        relay's read after the write and its hand-on after its due time, of the piece that holds the epoch's
        last byte; in the data's seconds."""
        t0 = 1303669800.0
        cases = [  # (lines, speed, {(name, epoch s from t0): s late})
            (["receiver 40000 %.3f 100.0 100.02 500" % t0], 1, {("receiver", 0): 0.02}),
            # Written before it was due (never early) and on another connection: as late as the later one.
            (["receiver 40000 %.3f 100.0 99.9 500" % t0, "receiver 40001 %.3f 100.0 100.4 500" % t0], 1,
             {("receiver", 0): 0.4}),
            # Through a relay: read 0.1 s after the write, handed on 0.3 s after its due time.
            (["receiver 40000 %.3f 100.0 100.0 500" % t0, "receiver 40000 %.3f 101.0 101.0 900" % (t0 + 1),
              "relay 40000 500 100.0 100.0 100.0", "relay 40000 900 101.1 104.1 104.4"], 1,
             {("receiver", 0): 0.0, ("receiver", 1): 0.4}),
            # At ten times real speed, 0.05 s of the host's clock is half a second of the data.
            (["vrx 40002 %.3f 100.0 100.05 80" % t0], 10, {("vrx", 0): 0.5})]
        with tempfile.TemporaryDirectory() as tmp:
            for lines, speed, expected in cases:
                with self.subTest(lines=lines):
                    path = os.path.join(tmp, "delivery.log")
                    with open(path, "w") as f:
                        f.write("\n".join(lines) + "\n")
                    got = sup.deliveries(path, speed)
                    got = {(name, round(ms / 1000.0 - t0)): round(late, 3) for (name, ms), late in got.items()}
                    self.assertEqual(got, expected)
        self.assertEqual(sup.deliveries(os.path.join(tmp, "none.log")), {})


class NovatelCrc(unittest.TestCase):
    def test_crc_of_real_frames(self):
        with open(os.path.join(sup.SHARED, "novatel", "gavlab_OnceEachAgain.GPS"), "rb") as f:
            data = f.read()
        checked = 0
        for m in re.finditer(re.escape(novatel.SYNC), data):
            k = m.start()
            n = int.from_bytes(data[k + 8:k + 10], "little")
            h = data[k + 3]
            if k + h + n + 4 > len(data):
                continue
            if int.from_bytes(data[k + h + n:k + h + n + 4], "little") == novatel.crc32(data[k:k + h + n]):
                checked += 1
        self.assertGreaterEqual(checked, 38)


if __name__ == "__main__":
    unittest.main()
