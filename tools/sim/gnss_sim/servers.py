"""Loopback TCP servers on one shared GPS-time schedule: the receiver, the VRX device and an NTRIP 2
caster. Every server runs in its own threads and stops when its stop event is set."""
import math
import re
import socket
import struct
import sys
import threading
import time

from . import gpstime, inject, rtcm3


COMMAND = re.compile(rb"((?:un)?log [ -~]*)$", re.IGNORECASE)


def log(name, text):
    sys.stdout.write("[%s] %s\n" % (name, text))
    sys.stdout.flush()


class Schedule:
    """Simulated GPS time = start + (wall - anchor) x speed. The anchor is the first connection to
    any server sharing the schedule (or anchor() called by the launcher)."""

    def __init__(self, start, speed=1.0, clock=time.monotonic, anchor_unix=None):
        if speed <= 0:
            raise ValueError("speed must be positive")
        self.start = start
        self.speed = speed
        self.clock = clock
        # A fixed anchor (a Unix time) lets a restarted server go on with the same GPS time.
        self._anchor = None if anchor_unix is None else clock() - (time.time() - anchor_unix)
        self._lock = threading.Lock()

    def anchor(self):
        with self._lock:
            if self._anchor is None:
                self._anchor = self.clock()
            return self._anchor

    def now(self):
        return self.start + (self.clock() - self.anchor()) * self.speed

    def wall_of(self, t):
        return self.anchor() + (t - self.start) / self.speed

    def wait_until(self, t, stop):
        """Sleeps until simulated time t; False when stop was set meanwhile."""
        while not stop.is_set():
            left = self.wall_of(t) - self.clock()
            if left <= 0:
                return True
            stop.wait(min(left, 0.2))
        return False


class DeliveryLog:
    """When each paced epoch was actually written to its client's socket, on the host's steady clock: a line
    "NAME PEER_PORT EPOCH DUE WRITTEN END" per epoch (NAME the server; PEER_PORT the client's port; EPOCH
    the epoch's GPS time, s since the GPS epoch; DUE and WRITTEN time.monotonic() of its schedule and of the
    beginning of its write (a client that does not read would hold up its end); END the bytes written on the
    connection up to its end). CLOCK_MONOTONIC is one clock for every process of the host, so a relay's log
    (relay.py --delivery-log) and the tests read the same times. A busy host delays a simulator: WRITTEN - DUE
    is how late it delivered. Several processes may append to one file: each line is one write."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, name, peer_port, epoch, due, written, end):
        line = "%s %d %.3f %.6f %.6f %d\n" % (name, peer_port, epoch, due, written, end)
        with self.lock, open(self.path, "a") as f:
            f.write(line)


class CountedSocket:
    """A connected socket that counts the bytes written on it (sendall), for the delivery log."""

    def __init__(self, sock):
        self.sock = sock
        self.sent = 0

    def sendall(self, data):
        self.sock.sendall(data)
        self.sent += len(data)

    def __getattr__(self, name):
        return getattr(self.sock, name)


class TcpServer:
    """Listens on host:port (port 0 picks a free one) and runs handle(conn, peer) per client; with a
    delivery log (set `delivery`), each paced epoch's write is logged."""

    name = "server"
    delivery = None  # a DeliveryLog, or None

    def __init__(self, port, host="127.0.0.1"):
        self.host = host
        self.stop_event = threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(4)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.threads = []

    def start(self):
        log(self.name, "listening on %s:%d" % (self.host, self.port))
        t = threading.Thread(target=self._accept, daemon=True)
        t.start()
        self.threads.append(t)
        return self

    def stop(self):
        self.stop_event.set()
        try:
            self.sock.close()
        except OSError:
            pass

    def _accept(self):
        while not self.stop_event.is_set():
            try:
                conn, peer = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            log(self.name, "client %s:%d connected" % peer)
            t = threading.Thread(target=self._run, args=(conn, peer), daemon=True)
            t.start()
            self.threads.append(t)

    def _run(self, conn, peer):
        conn = CountedSocket(conn)
        try:
            self.handle(conn, peer)
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError):
            log(self.name, "client %s:%d went away" % peer)
        except OSError as e:
            log(self.name, "client %s:%d: %s" % (peer[0], peer[1], e))
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def handle(self, conn, peer):
        raise NotImplementedError


def received(conn, *stops):
    """The chunks a socket receives, until it closes or fails or one of the events is set (looked at
    every 0.2 s)."""
    for data, _ in received_at(conn, *stops):
        yield data


# Linux's SO_TIMESTAMPNS (= SCM_TIMESTAMPNS; Python names neither): the kernel's time of arrival of the bytes
# a receive returns, on the wall clock (struct timespec).
SO_TIMESTAMPNS = 35


def received_at(conn, *stops):
    """As received(), each chunk with the time.monotonic() at which the kernel took its bytes in (a busy host may
    run the reader later), or at which it was read where the kernel gives no time."""
    try:
        conn.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        stamped = True
    except OSError:
        stamped = False
    conn.settimeout(0.2)
    while not any(e.is_set() for e in stops):
        try:
            if stamped:
                data, ancillary, _, _ = conn.recvmsg(65536, socket.CMSG_SPACE(16))
            else:
                data, ancillary = conn.recv(65536), []
        except socket.timeout:
            continue
        except OSError:
            return
        if not data:
            return
        now, wall = time.monotonic(), time.time()
        at = now
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                seconds, nanoseconds = struct.unpack("qq", value[:16])
                at = min(now, now - (wall - (seconds + nanoseconds * 1e-9)))
        yield data, at


def _send(conn, data):
    if data:
        conn.sendall(data)


class PacedStream:
    """Epoch loop shared by the servers: calls produce(t) for t = first, first+1, ... at the
    schedule's pace until stop, the end time or produce returning None."""

    def __init__(self, schedule, end=None, server=None, peer=None):
        self.schedule = schedule
        self.end = end
        # The server and client whose epochs go to the server's delivery log (if it has one).
        self.delivery = None if server is None else server.delivery
        self.name = None if server is None else server.name
        self.peer = peer

    def run(self, stop, first, produce, conn, per_connection_stop=None):
        t = first
        while not stop.is_set() and (per_connection_stop is None or not per_connection_stop.is_set()):
            if self.end is not None and t > self.end:
                return "end"
            if not self.schedule.wait_until(t, stop):
                return "stop"
            data = produce(t)
            if data is None:
                return "end"
            # The moment the write begins: a client that does not read would make its return late.
            began = self.schedule.clock()
            _send(conn, data)
            if self.delivery is not None and data:
                self.delivery.write(self.name, self.peer[1], t, self.schedule.wall_of(t), began,
                                    getattr(conn, "sent", 0))
            t += 1
        return "stop"


class ReceiverServer(TcpServer):
    """Serves the receiver's epochs and records every byte the client writes back to a file."""

    name = "receiver"

    def __init__(self, port, make_source, schedule, record_path=None, end=None, host="127.0.0.1",
                 times_path=None):
        super().__init__(port, host)
        self.make_source = make_source
        self.schedule = schedule
        self.record_path = record_path
        # A line "GPS_TIME BYTES" per piece the client wrote back: the simulated time (s since the GPS
        # epoch) when it arrived and the bytes received up to its end.
        self.times_path = times_path
        self.end = end
        self.record_lock = threading.Lock()
        self.received_bytes = 0
        # The first epoch of the first connection: a later connection goes on with the epoch index the
        # receiver has reached by then, so that its faults, crafted frames and pauses keep their times
        # (a pause longer than the client's patience stays a pause when the client connects again).
        self.first_epoch = None

    def _record(self, conn, done):
        kind_novatel = getattr(self, "kind", None) == "novatel"
        text = b""
        for data, at in received_at(conn, self.stop_event):
            with self.record_lock:
                self.received_bytes += len(data)
                if self.record_path:
                    with open(self.record_path, "ab") as f:
                        f.write(data)
                if self.times_path:
                    with open(self.times_path, "a") as f:
                        # The simulated time of the bytes' arrival in the kernel.
                        f.write("%.3f %d\n" % (self.schedule.now() - (self.schedule.clock() - at) * self.schedule.speed,
                                                self.received_bytes))
            if kind_novatel:
                text += data
                while b"\r\n" in text:
                    line, text = text.split(b"\r\n", 1)
                    # Commands are text lines; a binary frame may end right before one.
                    m = COMMAND.search(line)
                    if m:
                        log(self.name, "command: %s" % m.group(1).decode("ascii"))
                text = text[-4096:]
        done.set()

    def handle(self, conn, peer):
        source = self.make_source()
        self.kind = source.kind
        self.schedule.anchor()
        done = threading.Event()
        reader = threading.Thread(target=self._record, args=(conn, done), daemon=True)
        reader.start()
        first = max(self.schedule.start, math.floor(self.schedule.now()))
        with self.record_lock:
            if self.first_epoch is None:
                self.first_epoch = first
            source.epoch_index = int(first - self.first_epoch)
        log(self.name, "sending %s epochs from %s GPST" % (source.kind, gpstime.to_text(first)))
        result = PacedStream(self.schedule, self.end, self, peer).run(self.stop_event, first, source.frames, conn,
                                                                      done)
        log(self.name, "stream %s; %d bytes received from the client so far" % (result, self.received_bytes))
        if result == "end":
            # Keep reading what the client still writes until it closes.
            while not done.is_set() and not self.stop_event.is_set():
                done.wait(0.2)
        reader.join(1.0)


class VrxServer(TcpServer):
    """The VRX device: TRIVE frames from the first second after a connection on."""

    name = "vrx"

    def __init__(self, port, corrections, schedule, end=None, host="127.0.0.1", injections=()):
        super().__init__(port, host)
        self.corrections = corrections
        self.schedule = schedule
        self.end = end
        # Crafted frames (gnss_sim.inject.VRX_FRAMES): the TRIVE epoch dt s on from the one due (its
        # epoch field written as the injection says) or its first message, or a frame of message 4090,
        # sent after the epoch; epochs counted from the connection.
        self.injections = list(injections)

    def handle(self, conn, peer):
        self.schedule.anchor()
        first = max(self.schedule.start, math.floor(self.schedule.now()))
        log(self.name, "sending TRIVE epochs from %s GPST" % gpstime.to_text(first))

        def produce(t):
            data = self.corrections(t)
            if data is None:
                return None
            for i in self.injections:
                if i.due(int(t - first)) and inject.vrx_frame(i, self.corrections, t):
                    data += i.sequence(lambda k, i=i: inject.vrx_frame(i, self.corrections, t, k) or b"", data)
            return data

        result = PacedStream(self.schedule, self.end, self, peer).run(self.stop_event, first, produce, conn)
        log(self.name, "stream %s" % result)


CASTER_MODES = ("ok", "wrong-type", "silent", "drop", "stall", "ntrip1", "refuse", "refuse-vary", "unavailable",
                "garbage", "close", "burst", "batch", "ahead", "copies", "answer-close", "trickle", "stations",
                "one-frame")
FAULT_MODES = ("answer-close", "trickle", "stations", "one-frame")  # the modes that `fault_for` bounds
TRICKLE_BYTES = b"\xd3\x00"  # what a trickling caster sends, one byte every TRICKLE_PERIOD_S: no whole frame
TRICKLE_PERIOD_S = 0.5
ONE_FRAME_GARBAGE = b"zz\r\n"  # what follows the one frame: no chunk-size line
ONE_FRAME_BREAK_S = 2           # epochs from the one frame to the garbage


def station_frame(station=0, ecef=(4027893.6, 307045.6, 4919474.9)):
    """A valid RTCM 3 message 1005 (a base station's antenna reference point): a frame, no corrections."""
    w = rtcm3.BitWriter().put(1005, 12).put(station, 12).put(0, 6).put(1, 1).put(0, 1).put(0, 1).put(0, 1)
    w.put_signed(round(ecef[0] * 1e4), 38).put(0, 1).put(0, 1).put_signed(round(ecef[1] * 1e4), 38)
    w.put(0, 2).put_signed(round(ecef[2] * 1e4), 38)
    return rtcm3.frame(w.to_bytes())


class NtripCaster(TcpServer):
    """A local NTRIP caster. Modes: ok (NTRIP 2, chunked gnss/data), wrong-type (another content type,
    then silence), silent (a good answer, then no data), drop (close the connection after `count`
    epochs), stall (no data after `count` epochs, the connection stays open), ntrip1 ("ICY 200 OK"
    and raw data), refuse (every data request answered 401 Unauthorized), refuse-vary (401 with a
    reason text that changes at every answer), unavailable (503 Service Unavailable), garbage (bytes
    that are no HTTP reply, then the close), close (the connection closed once the request is read).
    Genuine records at odd moments: burst (`count` epochs at the pace, then the next `span` records at
    once, then nothing while the connection stays open), batch (every `count` epochs the next `count`
    records at once: each record once, up to count - 1 s early), ahead (`count` epochs at the pace, then
    for `span` epochs each epoch's record `ahead` s on, then nothing while the connection stays open),
    copies (each record preceded by a copy of it stamped `copy_age` s earlier: after the first copy,
    each real record is followed by an old one). Each odd moment is logged with its GPS time; they
    count from the first data connection's first epoch, and a later connection goes on from the epoch
    reached (after a burst or the records ahead it gets nothing).
    Answered sessions without a frame: answer-close (a good answer, then the close at once, as a caster
    or a proxy that fails behind its answer), trickle (a good answer and the size line of a chunk that
    never ends, then 2 bytes a second of it, as a caster or proxy stuck mid-message); each answer and
    each trickling session's end is logged with its Unix time. Answered sessions without corrections:
    stations (a good answer, then a valid message 1005 every second and never a TRIVE message, as a
    wrong mountpoint of a base station), one-frame (a good answer, at the next epoch the first frame of
    its corrections, two epochs later bytes that break the chunked transfer, and the close); each answer
    is logged
    with its Unix time, and each stations session's end. With `fault_for`, these four modes last so
    many seconds from the first request on (the span logged with it), and the caster serves as in mode
    ok afterwards; a session begun in the span keeps its fault until the client closes it.
    A connection that ends without a request (a reachability probe) is logged as a bare connection."""

    name = "caster"

    def __init__(self, port, corrections, schedule, mode="ok", mountpoint=None, count=10, end=None,
                 host="127.0.0.1", span=12, ahead=15, copy_age=3600, fault_for=None):
        super().__init__(port, host)
        if mode not in CASTER_MODES:
            raise ValueError("caster mode must be one of " + ", ".join(CASTER_MODES))
        if mode == "batch" and count < 1:
            raise ValueError("a batch holds at least one record")
        self.span, self.ahead, self.copy_age = span, ahead, copy_age
        # The first epoch of the first data connection: the odd moments count from it, so that a later
        # connection goes on with the epoch reached (after a burst or the records ahead, nothing).
        self.first_epoch = None
        self.first_lock = threading.Lock()
        self.corrections = corrections
        self.schedule = schedule
        self.mode = mode
        self.mountpoint = mountpoint
        self.count = count
        self.end = end
        self.requests = []
        self.answers = 0  # failure answers given, numbering the reason texts of refuse-vary
        self.fault_for = fault_for  # s the FAULT_MODES last from the first request (None: all along)
        self.fault_from = None      # Unix time of the first request

    def _read_request(self, conn):
        conn.settimeout(5.0)
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 16384:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")

    def handle(self, conn, peer):
        request = self._read_request(conn)
        if not request:
            log(self.name, "bare connection from %s:%d" % peer)
            return
        lines = request.split("\r\n")
        log(self.name, "request: %s" % lines[0])
        self.requests.append(request)
        parts = lines[0].split()
        if len(parts) < 2 or parts[0] != "GET":
            _send(conn, b"HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n")
            return
        mount = parts[1].rsplit("/", 1)[-1]
        if not mount:
            table = "STR;%s;TRIVE;RTCM 3;4055,4060;;;;;0.00;0.00;0;0;sim;none;N;N;0;\r\nENDSOURCETABLE\r\n" % (
                self.mountpoint or "TRIVE")
            _send(conn, ("HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nContent-Length: %d\r\n"
                         "Connection: close\r\n\r\n%s" % (len(table), table)).encode("ascii"))
            return
        if self.mountpoint and mount != self.mountpoint:
            _send(conn, b"HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n")
            return
        if self.mode == "refuse":
            _send(conn, b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"sim\"\r\n"
                        b"Connection: close\r\n\r\n")
            return
        if self.mode in ("refuse-vary", "unavailable", "garbage", "close"):
            self.answers += 1
            if self.mode == "refuse-vary":
                _send(conn, ("HTTP/1.1 401 Unauthorized (attempt %d at %.6f)\r\nWWW-Authenticate: Basic "
                             "realm=\"sim\"\r\nConnection: close\r\n\r\n" % (self.answers, time.time())).encode())
            elif self.mode == "unavailable":
                _send(conn, b"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\n\r\n")
            elif self.mode == "garbage":
                _send(conn, b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1garbled %d\r\n\x00\xff\r\n\r\n" % self.answers)
            log(self.name, "%s answer %d" % (self.mode, self.answers))
            return
        if self.mode in FAULT_MODES and self._faulty():
            self._answer_without_frame(conn)
            return
        self.schedule.anchor()
        chunked = False
        if self.mode == "ntrip1":
            _send(conn, b"ICY 200 OK\r\n\r\n")
        elif self.mode == "wrong-type":
            _send(conn, b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n")
        else:
            _send(conn, b"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n")
            chunked = True
        if self.mode in ("wrong-type", "silent"):
            self._hold(conn)
            return
        sent = [0]
        first = max(self.schedule.start, math.floor(self.schedule.now()))
        with self.first_lock:
            if self.first_epoch is None:
                self.first_epoch = first

        def produce(t):
            if self.mode in ("drop", "stall") and sent[0] >= self.count:
                return None
            data = self._records(t, int(t - self.first_epoch))
            if data is None:
                return None
            sent[0] += 1
            if chunked and data:
                data = b"%x\r\n" % len(data) + data + b"\r\n"
            return data

        result = PacedStream(self.schedule, self.end, self, peer).run(self.stop_event, first, produce, conn)
        log(self.name, "stream %s after %d epochs" % (result, sent[0]))
        if self.mode == "drop":
            return  # closed without the last chunk, as a broken link would
        if result == "end":
            self._hold(conn)

    def _faulty(self):
        """True while the modes without a frame last; the first call starts their span and logs it."""
        now = time.time()
        with self.first_lock:
            if self.fault_from is None:
                self.fault_from = now
                if self.fault_for is not None:
                    log(self.name, "%s from unix %.3f to unix %.3f, then served" % (
                        self.mode, now, now + self.fault_for))
            return self.fault_for is None or now < self.fault_from + self.fault_for

    def _answer_without_frame(self, conn):
        self.answers += 1
        n = self.answers
        _send(conn, b"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n")
        log(self.name, "%s answer %d at unix %.3f" % (self.mode, n, time.time()))
        if self.mode == "answer-close":
            return
        if self.mode == "one-frame":
            # as a caster at 1 Hz whose stream breaks: the frame at the next epoch, the garbage
            # ONE_FRAME_BREAK_S epochs later
            self.schedule.anchor()
            t = math.floor(self.schedule.now()) + 1
            if self.schedule.wait_until(t, self.stop_event):
                frames, _ = rtcm3.split_frames(self.corrections(t) or b"")
                if frames:
                    _send(conn, b"%x\r\n" % len(frames[0]) + frames[0] + b"\r\n")
            if self.schedule.wait_until(t + ONE_FRAME_BREAK_S, self.stop_event):
                _send(conn, ONE_FRAME_GARBAGE)
            return
        if self.mode == "stations":
            self._stations(conn, n)
            return
        _send(conn, b"ffffff\r\n")  # a chunk of 16 MB: at 2 bytes a second it never ends
        conn.settimeout(TRICKLE_PERIOD_S)
        sent = 0
        while not self.stop_event.is_set():
            try:
                if not conn.recv(4096):
                    break
            except socket.timeout:
                try:
                    conn.sendall(TRICKLE_BYTES[sent % len(TRICKLE_BYTES):][:1])
                except OSError:
                    break
                sent += 1
            except OSError:
                break
        log(self.name, "trickle session %d ended at unix %.3f after %d bytes" % (n, time.time(), sent))

    def _stations(self, conn, n):
        """A valid 1005 every second until the client closes the connection or the server stops."""
        data = station_frame()
        data = b"%x\r\n" % len(data) + data + b"\r\n"
        conn.settimeout(1.0)
        sent = 0
        while not self.stop_event.is_set():
            try:
                conn.sendall(data)
                sent += 1
                if not conn.recv(4096):
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        log(self.name, "stations session %d ended at unix %.3f after %d frames" % (n, time.time(), sent))

    def _span(self, lo, hi):
        """The records of lo to hi (whole seconds) one after the other; None when the products end before hi."""
        records = [self.corrections(t) for t in range(int(lo), int(hi) + 1)]
        return None if any(r is None for r in records) else b"".join(records)

    def _records(self, t, index):
        """The bytes the mode sends at the paced epoch t, the connection's epoch of this index (b"": none
        this time); None at the end of the products."""
        if self.mode == "batch":
            if index % self.count:
                return b""
            data = self._span(t, t + self.count - 1)
            if data is not None:
                log(self.name, "records of %s to %s GPST sent at once" % (gpstime.to_text(t),
                                                                          gpstime.to_text(t + self.count - 1)))
            return data
        if self.mode == "burst" and index >= self.count:
            if index > self.count:
                return b""
            data = self._span(t, t + self.span - 1)
            if data is not None:
                log(self.name, "records of %s to %s GPST sent at once at %s GPST; nothing more while the "
                    "connection stays open" % (gpstime.to_text(t), gpstime.to_text(t + self.span - 1),
                                               gpstime.to_text(t)))
            return data
        if self.mode == "ahead" and index >= self.count:
            if index >= self.count + self.span:
                return b""
            if index == self.count:
                log(self.name, "records %g s ahead from %s GPST on" % (self.ahead, gpstime.to_text(t)))
            if index == self.count + self.span - 1:
                log(self.name, "the last record ahead sent at %s GPST; nothing more while the connection "
                    "stays open" % gpstime.to_text(t))
            return self.corrections(t + self.ahead)
        data = self.corrections(t)
        if data is None or self.mode != "copies":
            return data
        if index == 0:
            log(self.name, "each record preceded by a copy of it stamped %g s earlier" % self.copy_age)
        old = int(gpstime.week_tow(t - self.copy_age)[1])
        return inject.with_trive_epoch(data, old) + data

    def _hold(self, conn):
        """Keeps the connection open without sending until the client closes it or the server stops."""
        conn.settimeout(0.2)
        while not self.stop_event.is_set():
            try:
                if not conn.recv(4096):
                    return
            except socket.timeout:
                continue
