#!/usr/bin/python3
"""A TCP relay on loopback between a client (the service's receiver connection) and a server (the
receiver simulator). The server's bytes can be held from a moment on for a while and then handed on at
once or drained at a line's pace (a link that stalls and delivers what it held), or delayed by a constant from a moment on (a link
whose delay rises for good; from moment 0, a link slower than another from the start), passed at a
share of the rate they came at (a link too slow for the data), jittered by a random share, handed on
in bursts every few seconds (a link that delivers in batches), and a delay's backlog handed on at once
at a moment (a link that catches up). The client's
bytes (the NovAtel log commands, the frames written back) pass at once. A connection can also go
half-open from a moment on (a peer gone without a close: a router's reboot, an expired NAT mapping):
nothing passes on it either way any more and the relay never closes it, while the connections that
come after it are relayed as before (or, for a while, closed at once: the receiver not reachable yet; or
accepted and silent for good: a server gone dead behind a relay or bridge that still accepts). Or a
connection can trickle from a moment on: nothing of the server's passes on it any more, only one stray
byte every few seconds, and the relay never closes it, while the connections that come until the
trickle's end trickle likewise from their start and those after it are relayed (a peer gone dead
behind a line that still picks up noise: bytes that make no frame). Moments are seconds from the first connection (or from --anchor-unix). Runs until SIGINT/SIGTERM or
--run-for."""
import argparse
import collections
import math
import os
import random
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gnss_sim import cli, servers  # noqa: E402

NAME = "relay"


def numbers(text):
    """The numbers of a comma-separated list; none when one of them is not a number."""
    try:
        return [float(p) for p in text.split(",")]
    except ValueError:
        return []


def parse_pair(text, what, second="SECONDS"):
    """AT,SECONDS of --delay, --jitter or --dead (AT,RATE of --rate, AT,EVERY of --burst): two numbers,
    neither negative."""
    parts = text.split(",")
    try:
        at, seconds = (float(p) for p in parts)
    except ValueError:
        raise ValueError("bad --%s %r (use AT,%s)" % (what, text, second)) from None
    if at < 0 or seconds < 0:
        raise ValueError("bad --%s %r: no negative moment or length" % (what, text))
    return at, seconds


def parse_hold(text):
    """AT,SECONDS[,RATE] of --hold: the moment and the length, neither negative, and the bytes a second at which
    what was held drains afterwards (0 or absent: at once)."""
    values = numbers(text)
    if len(values) not in (2, 3):
        raise ValueError("bad --hold %r (use AT,SECONDS or AT,SECONDS,RATE)" % text)
    if min(values) < 0:
        raise ValueError("bad --hold %r: no negative moment, length or rate" % text)
    return values[0], values[1], values[2] if len(values) == 3 else 0.0


def parse_half_open(text):
    """AT[,SECONDS] of --half-open: the moment, and how long after it new connections are closed at once."""
    values = numbers(text)
    if len(values) not in (1, 2) or min(values) < 0:
        raise ValueError("bad --half-open %r (use AT or AT,SECONDS, neither negative)" % text)
    return values[0], values[1] if len(values) == 2 else 0.0


def parse_trickle(text):
    """AT,UNTIL[,EVERY] of --trickle: the moment the trickle begins, the moment new connections are relayed
    again (not before AT), and the seconds between two stray bytes (above 0, 5 by default)."""
    values = numbers(text)
    if len(values) not in (2, 3) or min(values[:2]) < 0 or values[1] < values[0] or \
            (len(values) == 3 and values[2] <= 0):
        raise ValueError("bad --trickle %r (use AT,UNTIL or AT,UNTIL,EVERY: no negative moment, UNTIL not before "
                         "AT, EVERY above 0)" % text)
    return values[0], values[1], values[2] if len(values) == 3 else 5.0


def parse_rate(text):
    """AT,RATE of --rate: a moment (not negative) and a rate above 0."""
    at, rate = parse_pair(text, "rate", "RATE")
    if rate <= 0:
        raise ValueError("bad --rate %r: the rate must lie above 0" % text)
    return at, rate


def parse_moment(text, what):
    """AT of --flush: a moment, not negative."""
    try:
        at = float(text)
    except ValueError:
        raise ValueError("bad --%s %r (use AT)" % (what, text)) from None
    if at < 0:
        raise ValueError("bad --%s %r: no negative moment" % (what, text))
    return at


class Timing:
    """When each piece of the server's bytes read at a moment (s from the anchor) is handed on: when it
    has passed the link (at once, or under a --rate after the bytes before it: see Link), plus the delay
    in force when it was read (the latest --delay or --flush whose moment has come, 0 before any), plus a
    share drawn for the piece of the jitter in force (the latest --jitter); a piece due after a --flush
    that comes after its reading is due at the flush (which also ends the rate); a moment that falls
    in a hold moved to the hold's end (where a hold drains at a rate, the piece joins its drain: see
    Drain); and, under the bursts in force at that moment (the latest --burst
    AT,EVERY), moved on to the next of the moments AT, AT + EVERY, AT + 2 EVERY, ..."""

    def __init__(self, holds, delays, flushes=(), rates=(), jitters=(), bursts=()):
        # (AT, SECONDS, RATE: bytes a second at which the held bytes drain from AT + SECONDS on, 0 at once)
        self.holds = sorted(holds)
        self.bursts = sorted(bursts)
        self.delays = sorted(list(delays) + [(at, 0.0) for at in flushes])
        self.flushes = sorted(flushes)
        self.jitters = sorted(jitters)
        # (AT, share of the mean byte rate the link passes from AT on; 0: no limit, from a flush on)
        self.rates = sorted(list(rates) + [(at, 0.0) for at in flushes], key=lambda r: r[0])
        self.limited = bool(rates)  # a --rate given: the lag of the bytes handed on is said

    @staticmethod
    def latest(moments, t):
        value = 0.0
        for at, v in moments:
            if t >= at:
                value = v
        return value

    growths = ()  # the --delay-growth ramps (DelayGrowth), whose delays add to the --delay in force

    def delay_at(self, t):
        return self.latest(self.delays, t) + sum(g.delay_at(t) for g in self.growths)

    def rate_at(self, t):
        return self.latest(self.rates, t)

    def intended(self, t, passed=None, draw=0.0):
        """When the piece read at t is due but for the holds (passed: when it passed the link, t by
        default; draw: its share of the jitter, 0..1)."""
        r = (t if passed is None else passed) + self.delay_at(t) + self.latest(self.jitters, t) * draw
        for at in self.flushes:
            if t < at < r:
                return at
        return r

    def released(self, t, passed=None, draw=0.0):
        """(when the piece read at t is due, the rate in bytes a second of the drain of the hold that kept it:
        0 when none kept it or that hold hands on at once)."""
        r, rate = self.intended(t, passed, draw), 0.0
        for at, seconds, drain in self.holds:
            if at <= r < at + seconds:
                r, rate = at + seconds, drain
        began, every = max(((at, e) for at, e in self.bursts if at <= r), default=(0.0, 0.0))
        if every > 0:
            r = began + math.ceil((r - began) / every - 1e-9) * every
        return r, rate


# --delay-growth: a delay that grows at a rate for a while, is held, then falls back at the same rate.
class DelayGrowth:
    """A ramp of delay: 0 before AT, growing RATE s a second for SPAN s from AT on, held at RATE x SPAN for HELD
    s, then falling back to 0 at RATE s a second. The bytes keep their order: while the delay falls they are
    handed on 1 - RATE s apart for each second they came apart (RATE below 1)."""

    def __init__(self, at, rate, span, held):
        self.at, self.rate, self.span, self.held = at, rate, span, held
        self.top = rate * span

    def delay_at(self, t):
        t -= self.at
        if t <= 0:
            return 0.0
        if t <= self.span:
            return self.rate * t
        if t <= self.span + self.held:
            return self.top
        return max(0.0, self.top - self.rate * (t - self.span - self.held))

    def moments(self):
        """(moment, what the relay says then) of its turns."""
        falls = self.at + self.span + self.held
        return [(self.at, "delay growing by %g s a second for %g s from now on" % (self.rate, self.span)),
                (self.at + self.span, "delay held at %g s for %g s from now on" % (self.top, self.held)),
                (falls, "delay falling back by %g s a second from now on" % self.rate),
                (falls + self.span, "delay grown back to 0 s")]


def parse_growth(text):
    """AT,RATE,SPAN,HELD of --delay-growth: none negative, the rate above 0 and below 1."""
    try:
        at, rate, span, held = (float(p) for p in text.split(","))
    except ValueError:
        raise ValueError("bad --delay-growth %r (use AT,RATE,SECONDS,HELD)" % text) from None
    if min(at, span, held) < 0 or not 0 < rate < 1:
        raise ValueError("bad --delay-growth %r: no negative moment or length, a rate above 0 and below 1" % text)
    return DelayGrowth(at, rate, span, held)
# --delay-growth ends here.


class Link:
    """The link of one connection under --rate: the bytes pass one after the other at the share of the
    mean byte rate the server has sent on it so far (a link too slow for the data: the bytes queue up),
    a tenth of a second's worth at a time, as a slow link hands them on."""

    def __init__(self, timing):
        self.timing = timing
        self.first = None  # when the first piece was read
        self.total = 0     # bytes read
        self.free = 0.0    # when the link has passed every byte queued

    def pieces(self, t, data):
        """(when it has passed the link, bytes) of the parts of the piece `data` read at t."""
        self.first = t if self.first is None else self.first
        self.total += len(data)
        share = self.timing.rate_at(t)
        if share <= 0:
            self.free = t
            return [(t, data)]
        capacity = share * self.total / max(t - self.first, 1.0)
        step = max(1, int(capacity / 10))
        out = []
        for k in range(0, len(data), step):
            part = data[k:k + step]
            self.free = max(t, self.free) + len(part) / capacity
            out.append((self.free, part))
        return out


class Drain:
    """The line of one connection behind a hold that drains at a rate (--hold AT,S,RATE): from the hold's end
    the bytes it kept pass one after the other at RATE bytes a second, in parts of a fiftieth of a second's
    worth (as a serial line or a slow TCP path hands them on: an epoch's frames come some ms apart), and
    the bytes that come meanwhile queue behind them at the same pace, in order, until the line has passed
    every byte queued; from then on they pass at once again."""

    PARTS_A_SECOND = 50

    def __init__(self):
        self.free = None  # when the line has passed every byte queued on it (None: nothing queued)
        self.rate = 0.0   # bytes a second of the drain going on

    def pieces(self, due, rate, data):
        """(when it has passed the line, bytes) of the parts of a piece due at `due` (the moment the timing
        gives it) whose hold drains at `rate` bytes a second (0: none, or a hold that hands on at once),
        and the rate at which they drained (0: they did not)."""
        if rate > 0:
            self.rate = rate
            self.free = due if self.free is None else max(self.free, due)
        elif self.free is None or self.free <= due:
            self.free = None  # the line has passed its queue: at once again
            return [(due, data)], 0.0
        step = max(1, int(self.rate / self.PARTS_A_SECOND))
        out = []
        for k in range(0, len(data), step):
            part = data[k:k + step]
            self.free += len(part) / self.rate
            out.append((self.free, part))
        return out, self.rate


class Relay(servers.TcpServer):
    name = NAME

    def __init__(self, port, host, upstream, timing, anchor_unix=None, half_open=None, seed=1, dead=False,
                 trickle=None, delivery_path=None):
        super().__init__(port, host)
        self.delivery_path = delivery_path  # --delivery-log: a line per piece of the server's bytes handed on
        self.delivery_lock = threading.Lock()
        self.upstream = upstream
        self.timing = timing
        self.draws = random.Random(seed)  # the jitter's shares, the same run after run
        self.draws_lock = threading.Lock()
        # [(AT, SECONDS)] of each --half-open (or of --dead), sorted; a single pair is taken as a list of one
        self.half_opens = sorted([half_open] if isinstance(half_open, tuple) else half_open or [])
        self.half_open = self.half_opens[0] if self.half_opens else None  # the first of them, or None
        # --dead: the connections of the SECONDS s after AT are accepted and silent (not closed at once)
        self.dead = dead
        # --trickle: (AT, UNTIL, EVERY), or None
        self.trickle = trickle
        self.anchor_mono = None if anchor_unix is None else time.monotonic() - (time.time() - anchor_unix)
        self.anchor_lock = threading.Lock()

    def anchor(self):
        with self.anchor_lock:
            if self.anchor_mono is None:
                self.anchor_mono = time.monotonic()
                threading.Thread(target=self._announce, daemon=True).start()
            return self.anchor_mono

    def start(self):
        super().start()
        if self.anchor_mono is not None:
            threading.Thread(target=self._announce, daemon=True).start()
        return self

    def now(self):
        return time.monotonic() - self.anchor()

    def log_delivery(self, up_port, handed, sent):
        """Says in the delivery log, for each piece of the server's bytes just handed on, a line "relay UP_PORT
        END READ DUE SENT": the port the relay's connection to the server comes from (the server's delivery log
        names it as its client's), the bytes read on that connection up to the piece's end, and on the host's
        steady clock (time.monotonic()) when the piece was read, when it was due to be handed on and when its
        hand-on began. A busy host delays a relay: SENT - DUE (and READ after the server's WRITTEN) is the
        delay the relay added beyond its moments."""
        if not self.delivery_path or not handed:
            return
        base = self.anchor()
        text = "".join("relay %d %d %.6f %.6f %.6f\n" % (up_port, upto, base + read, base + due, sent)
                       for upto, read, due in handed)
        with self.delivery_lock, open(self.delivery_path, "a") as f:
            f.write(text)

    def _announce(self):
        """Says each moment of the timing when it comes, with its Unix time."""
        moments = [(at, "hold of %g s begins" % s) for at, s, _ in self.timing.holds]
        moments += [(at + s, "hold of %g s ends" % s) for at, s, _ in self.timing.holds]
        moments += [(at, "delay of %g s from now on" % s) for at, s in self.timing.delays
                    if at not in self.timing.flushes]
        moments += [(at, "delay ends, its backlog handed on at once") for at in self.timing.flushes]
        moments += [(at, "rate of %g of the data's from now on" % r) for at, r in self.timing.rates
                    if at not in self.timing.flushes]
        moments += [(at, "jitter of up to %g s from now on" % s) for at, s in self.timing.jitters]
        moments += [(at, "bursts every %g s from now on" % e if e > 0 else "bursts end") for at, e in self.timing.bursts]
        if self.dead:
            moments += [(sum(self.half_open), "the server back, new connections relayed from now on")]
        if self.trickle is not None:
            at, until, every = self.trickle
            moments += [(at, "trickle begins: one stray byte every %g s, nothing else passes" % every),
                        (until, "trickle ends: new connections relayed from now on")]
        moments += [m for g in self.timing.growths for m in g.moments()]  # --delay-growth
        for at, text in sorted(moments):
            while not self.stop_event.is_set():
                left = at - self.now()
                if left <= 0:
                    break
                self.stop_event.wait(min(left, 0.05))
            if self.stop_event.is_set():
                return
            servers.log(NAME, "%s at unix %.3f" % (text, time.time()))

    def trickling(self, conn, peer, began):
        """--trickle on a connection from `began` (s from the anchor) on: one stray byte (NUL, the start of no
        frame) to the client every EVERY s, the client's bytes read and dropped, never closed by the relay;
        until its client closes it (said)."""
        every = self.trickle[2]
        servers.log(NAME, "connection from %s:%d trickling from unix %.3f: one stray byte every %g s, nothing "
                    "else passes, never closed" % (peer[0], peer[1], time.time(), every))
        conn.settimeout(0.2)
        due = began + every
        while not self.stop_event.is_set():
            try:
                if self.now() >= due:
                    conn.sendall(b"\x00")
                    servers.log(NAME, "stray byte to %s:%d at unix %.3f" % (peer[0], peer[1], time.time()))
                    due += every
                if not conn.recv(65536):
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        if not self.stop_event.is_set():
            servers.log(NAME, "connection from %s:%d closed by its client at unix %.3f"
                        % (peer[0], peer[1], time.time()))

    def handle(self, conn, peer):
        self.anchor()
        accepted = self.now()
        if self.trickle is not None:
            if self.trickle[0] <= accepted < self.trickle[1]:
                self.trickling(conn, peer, accepted)
                return
            if accepted >= self.trickle[1]:
                servers.log(NAME, "connection from %s:%d relayed from unix %.3f (the trickle over)"
                            % (peer[0], peer[1], time.time()))
        if any(at <= accepted < at + seconds for at, seconds in self.half_opens):
            if not self.dead:
                servers.log(NAME, "connection from %s:%d closed at once at unix %.3f (the server not reachable yet)"
                            % (peer[0], peer[1], time.time()))
                return
            # The server dead behind the relay: the connection accepted, nothing passes either way (the
            # client's bytes read and dropped), and it lasts until its client closes it.
            servers.log(NAME, "connection from %s:%d accepted at unix %.3f: the server dead, nothing passes, never "
                        "closed" % (peer[0], peer[1], time.time()))
            for _ in servers.received(conn, self.stop_event):
                pass
            if not self.stop_event.is_set():
                servers.log(NAME, "connection from %s:%d closed by its client at unix %.3f"
                            % (peer[0], peer[1], time.time()))
            return
        # A connection goes half-open at the first moment after its acceptance.
        half_open_at = min((at for at, _ in self.half_opens if at > accepted), default=None)
        # A connection open at the trickle's moment trickles from then on.
        trickle_at = self.trickle[0] if self.trickle is not None and accepted < self.trickle[0] else None
        cut = threading.Event()  # the connection went half-open: nothing passes any more
        try:
            up = socket.create_connection(self.upstream, timeout=5)
        except OSError as e:
            servers.log(NAME, "cannot reach %s:%d: %s" % (self.upstream[0], self.upstream[1], e))
            return
        up.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        up_port = up.getsockname()[1]  # the server sees the connection from this port
        closed = threading.Event()
        # (moment to hand on, moment meant but for the holds, moment read, bytes, END, the rate of the hold's
        # drain they pass in, 0 if none) of the server's bytes; the end of the connection: an entry with moment None
        queue = collections.deque()
        ready = threading.Condition()

        read_bytes = [0]  # the server's bytes read on this connection (the delivery log's END)
        draining_queued = [0]  # entries of a hold's drain in the queue

        def read_server():
            last = 0.0
            link, line = Link(self.timing), Drain()
            for data in servers.received(up, closed, self.stop_event, cut):
                now = self.now()
                with self.draws_lock:
                    draw = self.draws.random()
                for passed, piece in link.pieces(now, data):
                    released, rate = self.timing.released(now, passed, draw)
                    parts, drain = line.pieces(released, rate, piece)
                    intended = self.timing.intended(now, passed, draw)
                    for due, part in parts:
                        # The bytes keep their order, as on a TCP link.
                        last = max(last, due)
                        read_bytes[0] += len(part)
                        with ready:
                            queue.append((last, intended, now, part, read_bytes[0], drain))
                            draining_queued[0] += drain > 0
                            ready.notify()
            with ready:
                queue.append((None, None, None, b"", None, 0.0))  # the end, after what is queued
                ready.notify()

        def client_to_server():
            for data in servers.received(conn, closed, self.stop_event, cut):
                try:
                    up.sendall(data)
                except OSError:
                    break
            closed.set()
            with ready:
                ready.notify()

        lag_said = 0  # s, the lag of the bytes handed on said last (under a rate)
        draining = None  # of a hold's drain going on: [bytes handed on, the oldest held (s)]
        threads = [threading.Thread(target=read_server, daemon=True),
                   threading.Thread(target=client_to_server, daemon=True)]
        for t in threads:
            t.start()
        try:
            while not closed.is_set() and not self.stop_event.is_set():
                if trickle_at is not None and self.now() >= trickle_at:
                    # Nothing of the server's passes any more; the client hears stray bytes, and no close.
                    cut.set()
                    up.close()
                    for t in threads:
                        t.join(1.0)
                    self.trickling(conn, peer, trickle_at)
                    break
                if half_open_at is not None and self.now() >= half_open_at:
                    # The client's socket stays open and hears nothing: neither data nor a close.
                    cut.set()
                    up.close()
                    servers.log(NAME, "connection from %s:%d half-open at unix %.3f: nothing passes, never closed"
                                % (peer[0], peer[1], time.time()))
                    self.stop_event.wait()
                    break
                with ready:
                    if not queue or (queue[0][0] is not None and queue[0][0] > self.now()):
                        wait = 0.2 if not queue else min(0.2, max(0.0, queue[0][0] - self.now()))
                        ready.wait(wait)
                        continue
                    due, end, oldest, first_read = [], False, None, None
                    now = self.now()
                    handed = []  # (END, read, due) of each piece, for the delivery log
                    drained, drain = 0, 0.0  # bytes of a hold's drain among them, its rate
                    while queue and (queue[0][0] is None or queue[0][0] <= now):
                        at, intended, read, data, upto, on_drain = queue.popleft()
                        if at is None:
                            end = True
                            break
                        due.append(data)
                        handed.append((upto, read, at))
                        if on_drain:
                            drained, drain = drained + len(data), on_drain
                            draining_queued[0] -= 1
                        oldest = intended if oldest is None else oldest
                        first_read = read if first_read is None else first_read
                    # A drain ends when the line has passed its queue: no drained byte left behind these.
                    drain_over = draining_queued[0] == 0
                data = b"".join(due)
                if data:
                    began = time.monotonic()  # a client that does not read would make the return late
                    conn.sendall(data)
                    self.log_delivery(up_port, handed, began)
                    held = now - oldest  # beyond the link, delay and jitter: by a hold
                    if drained:
                        if draining is None:
                            draining = [0, 0.0]
                            servers.log(NAME, "drain of the held bytes at %g B/s begins at unix %.3f"
                                        % (drain, time.time()))
                        draining[0] += drained
                        draining[1] = max(draining[1], held)
                    if draining is not None and drain_over:
                        servers.log(NAME, "drain ends at unix %.3f: %d bytes handed on at the line's pace, the "
                                    "oldest held %.1f s" % (time.time(), draining[0], draining[1]))
                        draining = None
                    elif held > 0.5 and not drained:
                        servers.log(NAME, "handed on %d bytes at once at unix %.3f, the oldest held %.1f s"
                                    % (len(data), time.time(), held))
                    # Under a rate, each further 5 s of lag of the bytes handed on is said.
                    while self.timing.limited and now - first_read >= lag_said + 5:
                        lag_said += 5
                        servers.log(NAME, "bytes handed on %g s after they came at unix %.3f (%.1f s)"
                                    % (lag_said, time.time(), now - first_read))
                if end:
                    servers.log(NAME, "server closed")
                    break
        finally:
            closed.set()
            up.close()
            for t in threads:
                t.join(1.0)


def main(argv=None):
    prog = "relay.py"
    p = argparse.ArgumentParser(prog=prog, description=__doc__)
    cli.add_address_option(p)
    p.add_argument("--port", type=int, default=0, help="port the relay listens on (default 0 = a free one)")
    p.add_argument("--to", required=True, metavar="[HOST:]PORT",
                   help="the server's port (on --address unless a host is named)")
    p.add_argument("--hold", action="append", default=[], metavar="AT,SECONDS[,RATE]",
                   help="from AT s on, keep the server's bytes for SECONDS s, then hand them on at once, or with RATE "
                        "above 0 drain them at RATE bytes a second, the bytes that come meanwhile queued behind them "
                        "at that pace until the line has passed its queue (a link that stalls and hands on what it "
                        "held at a line's pace)")
    p.add_argument("--delay", action="append", default=[], metavar="AT,SECONDS",
                   help="from AT s on, hand on every byte of the server SECONDS s after it came (0,D: from "
                        "the start; a later --delay replaces it from its moment on)")
    p.add_argument("--flush", action="append", default=[], metavar="AT",
                   help="at AT s, hand on at once every byte a delay or a rate still holds back; from then "
                        "on no delay and no rate (until a later --delay or --rate)")
    p.add_argument("--rate", action="append", default=[], metavar="AT,RATE",
                   help="from AT s on, the link passes the server's bytes one after the other at RATE times the mean "
                        "byte rate the server has sent on the connection so far, a tenth of a second's worth at a time "
                        "(0.86: a link too slow for the data, the bytes queue up; each further 5 s of their lag is "
                        "said)")
    p.add_argument("--jitter", action="append", default=[], metavar="AT,SECONDS",
                   help="from AT s on, delay each piece the server sends by a further share of up to SECONDS s "
                        "drawn at random (in order, as on a TCP link; a later --jitter replaces it, 0 ends it)")
    p.add_argument("--burst", action="append", default=[], metavar="AT,EVERY",
                   help="from AT s on, keep the server's bytes and hand on everything kept at AT, AT + EVERY, "
                        "AT + 2 EVERY, ... s (a link that delivers in bursts; a later --burst replaces it, 0 ends it)")
    # --delay-growth
    p.add_argument("--delay-growth", action="append", default=[], metavar="AT,RATE,SECONDS,HELD",
                   help="from AT s on, the delay of the server's bytes grows by RATE s a second (below 1) for SECONDS "
                        "s, is held for HELD s, then falls back to 0 at RATE s a second (added to any --delay)")
    p.add_argument("--seed", type=int, default=1, help="seed of the jitter's draws (default 1)")
    p.add_argument("--half-open", action="append", default=[], metavar="AT[,SECONDS]",
                   help="from AT s on, the connection open then passes nothing either way and is never closed; "
                        "connections in the SECONDS s after AT (default 0) are closed at once, later ones relayed "
                        "(given again: each connection goes half-open at the first moment after it came)")
    p.add_argument("--dead", default=None, metavar="AT,SECONDS",
                   help="as --half-open AT,SECONDS, but the connections in the SECONDS s after AT are accepted and "
                        "pass nothing either way, never closed by the relay (a server gone dead behind a relay that "
                        "still accepts); later ones relayed")
    p.add_argument("--trickle", default=None, metavar="AT,UNTIL[,EVERY]",
                   help="from AT s on, the connection open then passes nothing of the server's any more, only one "
                        "stray byte (NUL) to the client every EVERY s (default 5), and is never closed by the relay; "
                        "connections accepted before UNTIL do the same from their acceptance, later ones are relayed "
                        "(a peer gone dead behind a line that still picks up noise)")
    p.add_argument("--anchor-unix", type=float, default=None,
                   help="Unix time of moment 0 (default: the first connection)")
    p.add_argument("--delivery-log", default=None, metavar="FILE",
                   help="file that receives a line 'relay UP_PORT END READ DUE SENT' per piece of the server's bytes "
                        "handed on (see Relay.log_delivery; appended, may be run_sims.py's --delivery-log file)")
    p.add_argument("--run-for", type=float, default=None, help="wall seconds until the relay stops")
    args = p.parse_args(argv)
    host, _, port = args.to.rpartition(":")
    try:
        upstream = (host or args.address, int(port))
        timing = Timing([parse_hold(t) for t in args.hold], [parse_pair(t, "delay") for t in args.delay],
                        [parse_moment(t, "flush") for t in args.flush], [parse_rate(t) for t in args.rate],
                        [parse_pair(t, "jitter") for t in args.jitter],
                        [parse_pair(t, "burst", "EVERY") for t in args.burst])
        timing.growths = [parse_growth(t) for t in args.delay_growth]  # --delay-growth
        if args.half_open and args.dead is not None:
            raise ValueError("--half-open and --dead exclude each other")
        half_open = [parse_half_open(t) for t in args.half_open]
        if args.dead is not None:
            half_open = parse_pair(args.dead, "dead")
        trickle = None if args.trickle is None else parse_trickle(args.trickle)
    except ValueError as e:
        cli.fail(prog, str(e))
    if not upstream[0].startswith("127."):
        cli.fail(prog, "the server must be on a loopback address (127.0.0.0/8)")
    try:
        relay = Relay(args.port, args.address, upstream, timing, args.anchor_unix, half_open, args.seed,
                      args.dead is not None, trickle, args.delivery_log)
    except OSError as e:
        cli.fail(prog, "cannot listen: %s" % e)
    stopper = cli.SignalStop()
    relay.start()
    stopper.wait(args.run_for)
    relay.stop()
    servers.log(NAME, "stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
