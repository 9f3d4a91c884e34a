"""Input links that go silent without a close, and receivers that send seldom, end to end in real time (the
simulators at speed 1, the receiver's link through tools/sim/relay.py as in service_backlog_test.py), the
runs at once, each on a loopback address of its own:
- half-open receiver link: 15 s after the connection the relay passes nothing more on it and never closes
  it (the receiver not reachable for 5 s, then a new connection relayed): the service says once that the
  link was silent for 15 s and opens it again, and 1075 frames reach the rover again within 30 s of the
  moment, then every epoch;
- a receiver link half-open again and again: at 15, 40, 70 and 105 s after the connection (25 to 35 s
  apart: a router that drops its NAT mappings now and then), new connections closed at once for 5 s after
  each: each silence said as 15 s (the cuts never grow) and 1075 frames at the rover again within 20 s of
  each moment;
- half-open VRX device link (the service in VRX-only mode, the VRX device's link through a relay of its
  own): 15 s after the VRX connection the relay passes nothing more on it (new connections closed at once
  for 5 s): the service says once that the VRX device link was silent, naming it, opens it again within
  30 s, and the rover gets 1075 frames again within 30 s of the moment (the records held serve for 20 s,
  so there may be no outage at all), then every epoch to the stop (a link never given up leaves the
  rover without OSR from 20 s after the moment on);
- a u-blox receiver that sends an epoch every 5 s: every epoch is solved and sent, the link is never cut,
  and no status line of the watchdog says GPS DR 0 while its epochs come;
- a u-blox receiver that sends an epoch every 20 s for 200 s: at least 9 of its 10 epochs solved and sent,
  its link cut at most once (15 s after its first epoch, before it has shown its interval), no "still not
  back" line, and no status line of the watchdog says GPS DR 0 from its second epoch on (before it, the
  receiver has shown no interval, and one silent for 10.5 s is reported);
- a dead peer seen at 1 Hz: 15 s after the connection the relay passes nothing more on it, and for 110 s it
  accepts the service's new connections and passes nothing on them either (a peer gone dead behind a relay
  or a bridge that still accepts, relay.py --dead), then relays again: each of those sessions is cut after
  at most 20 s of silence (about 15 s: the silences do not stretch the bound, the peer's frames came every
  second), and the rover gets 1075 frames again within 35 s of the peer's return, then every epoch; the
  receiver's link, and the VRX device's in VRX-only mode;
- a receiver link whose peer (sim_test_support.fault_peer, in front of the receiver simulator) gives every
  connection begun in the first 60 s a fault and relays later ones: valid NMEA GGA sentences every second
  and nothing else (a u-blox rebooted into its default output), or garbage with a valid UBX
  acknowledgement every 14 s (a wrong baud rate): neither is life of the link, so each session is cut
  and opened again; the GGA said by name within 30 s; the rover gets 1075 frames within 45 s of the
  fault's end, then every epoch; the garbage brings at most 6 lines about the receiver link in 150 s.
Usage: service_silent_link_test.py <corvane executable>."""
import math
import os
import random
import re
import sys
import time
import unittest

import service_backlog_test as backlog
import service_time_runs as runs
import sim_test_support as sup
from gnss_sim import receiver, ubx

CORVANE = None
HALF_OPEN_AT_S = 15   # from the service's connection to the half-open moment
UNREACHABLE_S = 5     # new connections closed at once for so long after it
BACK_WITHIN_S = 30    # the rover's 1075 frames again within this of the moment
AFTER_S = 35          # from the moment to the stop
OUTAGE_S = 3          # an arrival this long after the one before ends an outage at the rover
SILENT = r"GNSSReceiver:: device link silent for 1[5-9] s; closed, re-opening it"
VRX_SILENT = r"NanoRTCM3:: device link silent for 1[5-9] s; closed, re-opening it .*\(VRX device tcp:[\d.]+:7777\)"
NOT_BACK = "still not back"
DEAD_S = 110          # the peer dead behind its relay, from HALF_OPEN_AT_S s on
AFTER_BACK_S = 45     # from its return to the stop
CUT_WITHIN_S = 20     # each silent session of a dead peer seen at 1 Hz cut within this of its silence
RETURN_WITHIN_S = 35  # the rover's 1075 frames again within this of the dead peer's return
REPEATED_AT_S = (15, 40, 70, 105)  # the receiver link half-open at these s from the connection
REPEATED_BACK_S = 20  # the rover's 1075 frames again within this of each of those moments
FAULT_UNTIL_S = 60   # the connections begun until then get the fault, later ones are relayed
FAULT_RUN_S = 150    # from the connection to the stop
NAMED_WITHIN_S = 30  # the GGA named in a line within this of the connection
SERVED_WITHIN_S = 45  # the rover's 1075 within this of the fault's end
ACK_EVERY_S = 14     # s between two acknowledgements in the garbage
LINK_LINES = 6       # lines about the receiver link at most in the garbage's run
OTHER_FRAMES = r"GNSSReceiver:: device link brought (.*) but no observations for \d+ s"
ZERO_RATE = re.compile(r"\[(\d+\.\d+)\][^\n]*GPS DR: 0\.000000")


def first_after(run, moment):
    """s from the moment (GPS s) to the first 1075 the rover got after it; None when none came."""
    after = [at for at in run.arrived if at > moment]
    return min(after) - moment if after else None


def back_after(run, moment):
    """s from the moment (GPS s) to the first 1075 the rover got after an outage that followed it (an arrival
    OUTAGE_S or more after the one before); the first after the moment when there was none; None when none
    came."""
    after = [at for at in run.arrived if at > moment]
    if not after:
        return None
    before = max([at for at in run.arrived if at <= moment], default=moment)
    for previous, at in zip([before] + after, after):
        if at - previous >= OUTAGE_S:
            return at - moment
    return after[0] - moment


class HalfOpenRun(backlog.Run):
    """The receiver's connection half-open at HALF_OPEN_AT_S s (relay.py --half-open)."""

    def __init__(self):
        super().__init__("ublox", before=HALF_OPEN_AT_S, after=AFTER_S)
        self.relay_moments = ["--half-open", "%g,%g" % (HALF_OPEN_AT_S, UNREACHABLE_S)]

    def act(self, connected, service):
        said = backlog.wait_for(self.relay_lines, r"half-open at unix", HALF_OPEN_AT_S + 30, line=True)
        began = backlog.unix_of(said)
        self.event = (self.gps(began), self.gps(began))

    def back_after(self):
        """s from the moment to the first 1075 the rover got after it; None when none came."""
        return first_after(self, self.event[0])


class RepeatedHalfOpenRun(backlog.Run):
    """The receiver's connection half-open at each of REPEATED_AT_S (relay.py --half-open given for each), new
    connections closed at once for UNREACHABLE_S s after each moment."""

    def __init__(self):
        super().__init__("ublox", before=REPEATED_AT_S[0], after=REPEATED_AT_S[-1] - REPEATED_AT_S[0] + 25)
        self.relay_moments = [a for at in REPEATED_AT_S for a in ("--half-open", "%g,%g" % (at, UNREACHABLE_S))]

    def act(self, connected, service):
        self.event = None

    def moments(self):
        """GPS s of each moment the relay said a connection went half-open."""
        return [self.gps(backlog.unix_of(line)) for line in self.relay_said if "half-open at unix" in line]

    def backs(self):
        """s from each moment to the rover's first 1075 after the outage that followed it (None: none came)."""
        return [None if b is None else round(b, 1) for b in (back_after(self, m) for m in self.moments())]


class VrxHalfOpenRun(backlog.Run):
    """The service in VRX-only mode, the VRX device's connection through a relay of its own (on the service's
    VRX port 7777 of the run's address) that goes half-open at HALF_OPEN_AT_S s from that connection (or with
    the relay's moments given)."""

    def __init__(self, moments=None, after=AFTER_S):
        super().__init__("ublox", before=HALF_OPEN_AT_S, after=after)
        self.vrx_moments = moments or ["--half-open", "%g,%g" % (HALF_OPEN_AT_S, UNREACHABLE_S)]
        self.sim_args = ["--vrx-port", "0"]
        self.cfg_first = "sol.ssr_mode = m\n"
        self.vrx_relay_lines = []
        self.vrx_relay_said = []

    def start_sims(self, receiver_port=0, caster_port=0, anchor=None):
        return self.start_vrx_relay(super().start_sims(receiver_port, caster_port, anchor), self.vrx_moments,
                                    self.vrx_relay_lines)

    def act(self, connected, service):
        said = backlog.wait_for(self.vrx_relay_lines, r"half-open at unix", HALF_OPEN_AT_S + 30, line=True)
        self.moment = backlog.unix_of(said)
        self.event = (self.gps(self.moment), self.gps(self.moment))

    def reopened_after(self):
        """s from the moment to the line that says the VRX device link re-opened; None without one."""
        at = [t for t, line in self.said if "NanoRTCM3:: device link re-opened" in line]
        return at[0] - self.moment if at else None

    def _go(self, corvane):
        try:
            super()._go(corvane)
        finally:
            self.vrx_relay_said = [line for _, line in self.vrx_relay_lines]


class DeadPeer:
    """A peer seen at 1 Hz, dead behind its relay from HALF_OPEN_AT_S s after the connection on for DEAD_S s
    (relay.py --dead: the connection open then half-open, the ones that come meanwhile accepted and silent),
    then back (a mixin of a run whose peer_relay() gives the relay's lines)."""

    MOMENTS = ["--dead", "%g,%g" % (HALF_OPEN_AT_S, DEAD_S)]
    LINK = ""  # the service's name of the link in its lines

    def act(self, connected, service):
        lines = self.peer_relay()
        gone = backlog.unix_of(backlog.wait_for(lines, r"half-open at unix", HALF_OPEN_AT_S + 30, line=True))
        back = backlog.unix_of(backlog.wait_for(lines, r"the server back", DEAD_S + 30, line=True))
        self.event = (self.gps(gone), self.gps(back))

    def cuts(self):
        """s of silence after which the service cut each session of the dead peer: the half-open one as its line
        says, each one accepted meanwhile from its opening to its close by the service, as the relay saw them;
        None for one still open at the stop."""
        said = re.findall(r"%s:: device link silent for (\d+) s" % self.LINK, self.err)
        opened, closed = {}, {}
        for _, line in self.peer_relay():
            m = re.search(r"connection from (\S+) (accepted|closed by its client) at unix (\d+\.\d+)", line)
            if m:
                (opened if m.group(2) == "accepted" else closed)[m.group(1)] = float(m.group(3))
        return [int(s) for s in said[:1]] + [round(closed[p] - at, 1) if p in closed else None
                                             for p, at in sorted(opened.items(), key=lambda o: o[1])]

    def back_after(self):
        """s from the peer's return to the first 1075 the rover got after it; None when none came."""
        return first_after(self, self.event[1])


class DeadReceiverRun(DeadPeer, backlog.Run):
    """The u-blox receiver's link dead behind its relay."""

    LINK = "GNSSReceiver"

    def __init__(self):
        super().__init__("ublox", before=HALF_OPEN_AT_S, after=DEAD_S + AFTER_BACK_S)
        self.relay_moments = self.MOMENTS

    def peer_relay(self):
        return self.relay_lines


class DeadVrxRun(DeadPeer, VrxHalfOpenRun):
    """The VRX device's link dead behind its relay, the service in VRX-only mode."""

    LINK = "NanoRTCM3"

    def __init__(self):
        super().__init__(self.MOMENTS, after=DEAD_S + AFTER_BACK_S)

    def peer_relay(self):
        return self.vrx_relay_lines


class SlowReceiverRun(backlog.Run):
    """A u-blox receiver that sends the epochs whose index from the connection is a multiple of every, for
    run_s s."""

    def __init__(self, every, run_s):
        super().__init__("ublox", before=run_s, after=0)
        self.every = every
        self.sim_args = ["--inject", "pause,at=1,every=%d,epochs=%d" % (every, every - 1)]

    def act(self, connected, service):
        self.event = None

    def zero_rate_lines(self, from_s=2):
        """Unix stamps of the watchdog's lines that say GPS DR 0, from from_s s after the connection on."""
        return [float(t) for t in ZERO_RATE.findall(self.out) if float(t) >= self.connected + from_s]

    def sent_epochs(self):
        """The receiver's epochs (GPS s) from its connection up to the last that reached the service 2 s
        before the stop: the seconds of the OSR times' phase (most of them served) every `every` s."""
        phases = [int(t) % self.every for t in self.osr]
        phase = max(set(phases), key=phases.count) if phases else 0
        lo, hi = math.ceil(self.gps(self.connected) - 1), math.floor(self.stopped - 2)
        return [t for t in range(lo, hi + 1) if t % self.every == phase]


def gga_every_second(send, gone):
    """A u-blox receiver rebooted into its default output: a valid GGA sentence every second."""
    gga = receiver.nmea_sentence("GPGGA,120000.00,4717.11399,N,00833.91590,E,1,08,1.01,499.6,M,48.0,M,,")
    while not gone.is_set():
        send(gga)
        gone.wait(1.0)


def garbage_with_acks(send, gone):
    """A receiver link at a wrong baud rate: 2 kB/s of garbage (no "$" and no UBX sync byte, so the decoders
    say nothing of it), a valid UBX acknowledgement in it every ACK_EVERY_S s."""
    draws = random.Random(7)
    ack = ubx.frame(0x05, 0x01, bytes([0x06, 0x8A]))
    next_ack = time.monotonic() + ACK_EVERY_S
    while not gone.is_set():
        data = bytes(b for b in draws.randbytes(200) if b not in (0x24, 0xB5))
        if time.monotonic() >= next_ack:
            data += ack
            next_ack += ACK_EVERY_S
        send(data)
        gone.wait(0.1)


class FaultRun(backlog.Run):
    """The receiver's link through a fault peer in front of the simulator (behind the run's relay): the
    connections begun in the first FAULT_UNTIL_S s get the fault, later ones the receiver."""

    def __init__(self, fault):
        super().__init__("ublox", before=FAULT_UNTIL_S, after=FAULT_RUN_S - FAULT_UNTIL_S)
        self.fault = fault
        self.peer = None
        self.peer_said = []

    def start_sims(self, receiver_port=0, caster_port=0, anchor=None):
        ports = dict(super().start_sims(receiver_port, caster_port, anchor))
        if self.peer is None:
            self.peer = sup.fault_peer(self.address, ports["receiver"], FAULT_UNTIL_S, self.fault)
        ports["receiver"] = self.peer.port
        return ports

    def act(self, connected, service):
        end = self.gps(self.peer.first + FAULT_UNTIL_S)
        self.event = (end, end)

    def _go(self, corvane):
        try:
            super()._go(corvane)
        finally:
            if self.peer is not None:
                self.peer.close()
                self.peer_said = [line for _, line in self.peer.said]

    def back_after(self):
        """s from the fault's end to the rover's first 1075 after it; None when none came."""
        return first_after(self, self.event[1])

    def link_lines(self):
        return [line for line in self.err.splitlines() if line.startswith("GNSSReceiver::")]


HALF_OPEN = "ublox, link half-open at %d s, reachable %d s later" % (HALF_OPEN_AT_S, UNREACHABLE_S)
VRX_HALF_OPEN = "VRX device link half-open at %d s, reachable %d s later" % (HALF_OPEN_AT_S, UNREACHABLE_S)
REPEATED = "ublox, link half-open at %s s, reachable %d s later each" % (
    ", ".join(str(at) for at in REPEATED_AT_S), UNREACHABLE_S)
SLOW = "ublox, an epoch every 5 s"
SLOWER = "ublox, an epoch every 20 s for 200 s"
DEAD = "ublox at 1 Hz, dead %d s from %d s on" % (DEAD_S, HALF_OPEN_AT_S)
VRX_DEAD = "VRX device link dead %d s from %d s on" % (DEAD_S, HALF_OPEN_AT_S)
GGA_ONLY = "ublox, only NMEA GGA on the connections of the first %d s" % FAULT_UNTIL_S
GARBAGE = "ublox, garbage and an acknowledgement every %d s on the connections of the first %d s" % (
    ACK_EVERY_S, FAULT_UNTIL_S)
RUNS = {HALF_OPEN: HalfOpenRun(), REPEATED: RepeatedHalfOpenRun(), VRX_HALF_OPEN: VrxHalfOpenRun(), SLOW: SlowReceiverRun(5, 40),
        SLOWER: SlowReceiverRun(20, 200), DEAD: DeadReceiverRun(), VRX_DEAD: DeadVrxRun(),
        GGA_ONLY: FaultRun(gga_every_second), GARBAGE: FaultRun(garbage_with_acks)}


def setUpModule():
    runs.run_all(RUNS.values(), CORVANE)


def tearDownModule():
    def describe(run):
        text = "%5.1f s wall, %3d OSR, %d silent-link lines" % (
            run.wall, len(run.osr), len(re.findall(SILENT, run.err)) + len(re.findall(VRX_SILENT, run.err)))
        if isinstance(run, FaultRun):
            back = run.back_after() if run.event else None
            return text + "; sessions of the fault %d; 1075 at the rover %s s after its end; %d lines about the link: " \
                "%s" % (len([line for line in run.peer_said if "faulted" in line]),
                        "never" if back is None else "%.1f" % back, len(run.link_lines()), run.link_lines())
        if isinstance(run, DeadPeer):
            back = run.back_after()
            return text + "; sessions cut after %s s of silence; 1075 at the rover %s s after the peer's return" % (
                run.cuts(), "never" if back is None else "%.1f" % back)
        if isinstance(run, RepeatedHalfOpenRun):
            return text + "; silences said %s s; 1075 at the rover again %s s after each moment" % (
                re.findall(r"GNSSReceiver:: device link silent for (\d+) s", run.err), run.backs())
        if isinstance(run, HalfOpenRun):
            back = run.back_after()
            return text + "; 1075 at the rover again %s s after the moment" % ("never" if back is None else "%.1f" % back)
        if isinstance(run, VrxHalfOpenRun):
            back, reopened = back_after(run, run.event[0]), run.reopened_after()
            return text + "; the link re-opened %s s after the moment; 1075 at the rover %s s after it (%d epochs " \
                "without OSR from it on)" % ("never" if reopened is None else "%.1f" % reopened,
                                             "never" if back is None else "%.1f" % back,
                                             len(run.unsolved(run.event[0], run.stopped - 2)))
        epochs = run.sent_epochs()
        lost = [round(t - run.gps(run.connected)) for t in epochs if t not in set(run.osr)]
        return text + "; %d of %d epochs served (lost: %s s after the connection); %d watchdog lines with GPS DR " \
            "0 (%d from the second epoch on)" % (len(set(epochs) & set(run.osr)), len(epochs), lost,
                                                 len(run.zero_rate_lines()), len(run.zero_rate_lines(run.every + 2)))

    runs.report(RUNS, describe, 45)


class SilentLinks(runs.Checks, unittest.TestCase):
    RUNS = RUNS

    def test_a_half_open_link_is_opened_again(self):
        run = self.run_of(HALF_OPEN)
        notes = "; the console says:\n" + run.notes() + "\n" + run.err[-3000:]
        began = run.event[0]
        self.assertTrue([line for line in run.relay_said if "half-open at unix" in line], run.relay_said)
        self.assertEqual(len(re.findall(SILENT, run.err)), 1, "the silence said once" + notes)
        self.assertIn("GNSSReceiver:: device link re-opened after", run.err, notes)
        self.assertGreaterEqual(len([t for t in run.osr if t < began]), 5, "epochs before the moment" + notes)
        back = run.back_after()
        self.assertIsNotNone(back, "no 1075 reached the rover after the moment" + notes)
        self.assertLessEqual(back, BACK_WITHIN_S, "s from the moment to the rover's first 1075 after it" + notes)
        # From then on every epoch, up to the last that reached the service 2 s before the stop.
        first = min(t for t, at in zip(run.osr, run.arrived) if at > began)
        self.assertEqual(run.unsolved(first + 1, run.stopped - 2), [], "epochs without OSR after the first" + notes)
        self.assertEqual(run.osr, sorted(set(run.osr)), "an OSR time twice or backwards")

    def test_repeated_half_open_cuts_never_grow(self):
        run = self.run_of(REPEATED)
        notes = "; the console says:\n" + run.notes() + "\n" + run.err[-3000:]
        self.assertEqual(len(run.moments()), len(REPEATED_AT_S), run.relay_said)
        said = [int(s) for s in re.findall(r"GNSSReceiver:: device link silent for (\d+) s", run.err)]
        self.assertEqual(len(said), len(REPEATED_AT_S), "silences said %s%s" % (said, notes))
        self.assertLessEqual(max(said), 16, "silences said %s%s" % (said, notes))
        self.assertNotIn(NOT_BACK, run.err, notes)
        backs = run.backs()
        self.assertNotIn(None, backs, "s from each moment to the rover's 1075 again %s%s" % (backs, notes))
        self.assertLessEqual(max(backs), REPEATED_BACK_S, "s from each moment to the rover's 1075 again %s%s"
                             % (backs, notes))
        self.assertEqual(run.osr, sorted(set(run.osr)), "an OSR time twice or backwards")

    def test_a_half_open_vrx_link_is_opened_again(self):
        run = self.run_of(VRX_HALF_OPEN)
        notes = "; the console says:\n" + run.notes() + "\n" + run.err[-3000:]
        began = run.event[0]
        self.assertTrue([line for line in run.vrx_relay_said if "half-open at unix" in line], run.vrx_relay_said)
        self.assertEqual(len(re.findall(VRX_SILENT, run.err)), 1, "the VRX link's silence said once" + notes)
        self.assertEqual(re.findall(SILENT, run.err), [], "the receiver link cut" + notes)
        self.assertRegex(run.err, r"NanoRTCM3:: device link re-opened after \d+ tr.*\(VRX device tcp:", notes)
        self.assertNotIn(NOT_BACK, run.err, notes)
        self.assertGreaterEqual(len([t for t in run.osr if t < began]), 5, "epochs before the moment" + notes)
        reopened = run.reopened_after()
        self.assertIsNotNone(reopened, notes)
        self.assertLessEqual(reopened, BACK_WITHIN_S, "s from the moment to the re-open line" + notes)
        # The records held are used for 20 s: an outage at the rover, if any, ends within 30 s.
        back = back_after(run, began)
        self.assertIsNotNone(back, "no 1075 reached the rover after the moment" + notes)
        self.assertLessEqual(back, BACK_WITHIN_S, "s from the moment to the rover's first 1075 after the outage"
                             + notes)
        first = min(at for at in run.arrived if at >= began + back)
        self.assertEqual(run.unsolved(first + 1, run.stopped - 2), [], "epochs without OSR after the first" + notes)
        self.assertEqual(run.osr, sorted(set(run.osr)), "an OSR time twice or backwards")

    def test_a_receiver_sending_every_five_seconds(self):
        run = self.run_of(SLOW)
        notes = "; the console says:\n" + run.notes()
        self.assertEqual(re.findall(SILENT, run.err), [], "the link cut" + notes)
        self.assertEqual(run.zero_rate_lines(), [], "watchdog lines with GPS DR 0 (Unix stamps); the service "
                         "connected at %.3f%s" % (run.connected, notes))
        times = run.osr
        self.assertGreaterEqual(len(times), 40 // 5 - 2, notes)
        self.assertEqual(sorted({int(b - a) for a, b in zip(times, times[1:])}), [5],
                         "OSR times (s from the start) %s%s" % ([t - runs.T0 for t in times], notes))

    def test_a_receiver_sending_every_twenty_seconds(self):
        run = self.run_of(SLOWER)
        notes = "; the console says:\n" + run.notes() + "\n" + run.err[-3000:]
        epochs = run.sent_epochs()
        served = sorted(set(epochs) & set(run.osr))
        self.assertGreaterEqual(len(epochs), 9, "epochs sent %s" % [t - runs.T0 for t in epochs])
        self.assertGreaterEqual(len(served), len(epochs) - 1, "epochs (s from the start) %s, served %s%s" % (
            [t - runs.T0 for t in epochs], [t - runs.T0 for t in served], notes))
        self.assertEqual(run.osr, sorted(set(run.osr)), "an OSR time twice or backwards")
        self.assertLessEqual(len(re.findall(SILENT, run.err)), 1, "the link cut more than once" + notes)
        self.assertEqual(re.findall(r"GNSSReceiver:: device link silent for (?!15 s)", run.err), [], notes)
        self.assertNotIn(NOT_BACK, run.err, notes)
        self.assertEqual(run.zero_rate_lines(run.every + 2), [], "watchdog lines with GPS DR 0 (Unix stamps) "
                         "from the second epoch on; the service connected at %.3f%s" % (run.connected, notes))

    def test_a_dead_peer_is_cut_on_its_frames_pace(self):
        for name in (DEAD, VRX_DEAD):
            with self.subTest(name):
                run = self.run_of(name)
                notes = "; the console says:\n" + run.notes() + "\n" + run.err[-3000:]
                gone, back = run.event
                relay = [line for _, line in run.peer_relay()]
                self.assertTrue([line for line in relay if "half-open at unix" in line], relay)
                cuts = run.cuts()
                # The half-open session and the sessions opened while the peer was dead (pauses up to 10 s).
                self.assertGreaterEqual(len(cuts), 1 + DEAD_S // (CUT_WITHIN_S + 10), "sessions cut %s%s" % (cuts, notes))
                self.assertNotIn(None, cuts, "a session of the dead peer left open to the stop: %s%s" % (cuts, notes))
                self.assertLessEqual(max(cuts), CUT_WITHIN_S, "s of silence that cut each session %s%s" % (cuts, notes))
                other = "NanoRTCM3" if run.LINK == "GNSSReceiver" else "GNSSReceiver"
                self.assertNotIn("%s:: device link silent" % other, run.err, "the other link cut" + notes)
                self.assertIn("%s:: device link re-opened after" % run.LINK, run.err, notes)
                self.assertGreaterEqual(len([t for t in run.osr if t < gone]), 5, "epochs before the moment" + notes)
                sup.check_served_again(self, run, back, RETURN_WITHIN_S, "the peer's return", notes)

    def test_a_receiver_link_of_frames_without_life_is_cut(self):
        for name in (GGA_ONLY, GARBAGE):
            with self.subTest(name):
                run = self.run_of(name)
                notes = "; the console says:\n" + run.notes() + "\n" + run.err[-3000:]
                faulted = [line for line in run.peer_said if "faulted" in line]
                # The sessions opened until the fault's end (cut 15 s after their open, pauses of 1, 2, 4 s).
                self.assertGreaterEqual(len(faulted), 3, "sessions of the fault: %s" % run.peer_said)
                self.assertTrue([line for line in run.peer_said if "relayed" in line], run.peer_said)
                sup.check_served_again(self, run, run.event[1], SERVED_WITHIN_S, "the fault's end", notes)
                if name == GGA_ONLY:
                    named = [t for t, line in run.said if re.search(OTHER_FRAMES, line) and "NMEA sentences" in line]
                    self.assertTrue(named, "no line names the NMEA sentences" + notes)
                    self.assertLessEqual(named[0] - run.connected, NAMED_WITHIN_S, notes)
                else:
                    self.assertLessEqual(len(run.link_lines()), LINK_LINES, "lines about the receiver link:\n%s%s"
                                         % ("\n".join(run.link_lines()), notes))

    def test_the_rover_gets_the_logged_frames(self):
        for name in RUNS:
            with self.subTest(name):
                sup.check_rover_got_logged_frames(self, self.run_of(name), name)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_silent_link_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    sup.require_tool("convbin")
    unittest.main()
