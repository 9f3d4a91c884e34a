"""Input links that go dead but still bring a stray byte now and then, end to end in real time (the simulators at
speed 1, as in service_silent_link_test.py), two runs at once, each on a loopback address of its own:
- a u-blox receiver link through tools/sim/relay.py --trickle: 15 s after the connection the relay passes nothing
  of the receiver's on it any more, only one stray byte every 5 s, and never closes it; the connections the
  service makes until 60 s get the same from their start, later ones are relayed again;
- the same on the VRX device's link (the service in VRX-only mode, the VRX device behind a relay of its own).
A link is judged by its valid frames, not its bytes: each trickling session, as the relay saw it, got its stray
bytes and was closed by the service within 20 s of its start (the first: of the moment it began to trickle); the
service says once that the link brought bytes but no valid frame (never that it was silent); the rover gets 1075
frames again within 30 s of the trickle's end, then every epoch to the stop; the rover's frames are those of the
service's frame log, decoded by convbin equal to its osr_ log, and agree with the precise products.
Usage: service_trickle_link_test.py <corvane executable>."""
import os
import re
import sys
import unittest

import service_backlog_test as backlog
import service_silent_link_test as silent
import service_time_runs as runs
import sim_test_support as sup

CORVANE = None
TRICKLE_AT_S = 15    # from the service's connection to the moment the link trickles
UNTIL_S = 60         # the connections the service makes from then on are relayed again
EVERY_S = 5          # s between two stray bytes
AFTER_S = 50         # from the trickle's end to the stop
CUT_WITHIN_S = 20    # each trickling session closed by the service within this of its start
BACK_WITHIN_S = 30   # the rover's 1075 frames again within this of the trickle's end
MIN_STRAY = 2        # stray bytes each trickling session got at least before the service closed it


class Trickle:
    """A link that trickles stray bytes from TRICKLE_AT_S s after its first connection on (relay.py --trickle), its
    new connections trickling too until UNTIL_S s (a mixin of a run whose peer_relay() gives the relay's lines)."""

    MOMENTS = ["--trickle", "%g,%g,%g" % (TRICKLE_AT_S, UNTIL_S, EVERY_S)]
    LINK = ""  # the service's name of the link in its lines

    def act(self, connected, service):
        lines = self.peer_relay()
        began = backlog.unix_of(backlog.wait_for(lines, r"trickle begins", TRICKLE_AT_S + 30, line=True))
        ended = backlog.unix_of(backlog.wait_for(lines, r"trickle ends", UNTIL_S - TRICKLE_AT_S + 30, line=True))
        self.began, self.ended = began, ended
        self.event = (self.gps(began), self.gps(ended))

    def sessions(self):
        """Each trickling session as the relay saw it, in order: [Unix time it began to trickle, stray bytes sent
        on it, Unix time its client closed it (None: never)]."""
        by_peer = {}
        for _, line in self.peer_relay():
            m = re.search(r"connection from (\S+) (trickling from|closed by its client at) unix (\d+\.\d+)", line)
            if m and m.group(2) == "trickling from":
                by_peer[m.group(1)] = [float(m.group(3)), 0, None]
            elif m and m.group(1) in by_peer:
                by_peer[m.group(1)][2] = float(m.group(3))
            m = re.search(r"stray byte to (\S+) at unix", line)
            if m and m.group(1) in by_peer:
                by_peer[m.group(1)][1] += 1
        return sorted(by_peer.values())

    def cuts(self):
        """s from each trickling session's start to its close by the service (None: left open)."""
        return [None if closed is None else round(closed - start, 1) for start, _, closed in self.sessions()]

    def relayed(self):
        """Unix times of the connections relayed after the trickle."""
        return [backlog.unix_of(line.replace("relayed from unix", "at unix")) for _, line in self.peer_relay()
                if "relayed from unix" in line]

    def back_after(self):
        """s from the trickle's end to the rover's first 1075 after it; None when none came."""
        after = [at for at in self.arrived if at > self.event[1]]
        return min(after) - self.event[1] if after else None


class TrickleReceiverRun(Trickle, backlog.Run):
    """The u-blox receiver's link trickling."""

    LINK = "GNSSReceiver"

    def __init__(self):
        super().__init__("ublox", before=TRICKLE_AT_S, after=UNTIL_S - TRICKLE_AT_S + AFTER_S)
        self.relay_moments = self.MOMENTS

    def peer_relay(self):
        return self.relay_lines


class TrickleVrxRun(Trickle, silent.VrxHalfOpenRun):
    """The VRX device's link trickling, the service in VRX-only mode."""

    LINK = "NanoRTCM3"

    def __init__(self):
        super().__init__(self.MOMENTS, after=UNTIL_S - TRICKLE_AT_S + AFTER_S)

    def peer_relay(self):
        return self.vrx_relay_lines


RECEIVER = "ublox, trickling a stray byte every %d s from %d s to %d s" % (EVERY_S, TRICKLE_AT_S, UNTIL_S)
VRX = "VRX device link trickling a stray byte every %d s from %d s to %d s" % (EVERY_S, TRICKLE_AT_S, UNTIL_S)
RUNS = {RECEIVER: TrickleReceiverRun(), VRX: TrickleVrxRun()}


def setUpModule():
    runs.run_all(RUNS.values(), CORVANE)


def tearDownModule():
    def describe(run):
        back = run.back_after() if run.event else None
        return "%5.1f s wall, %3d OSR; trickling sessions (start, stray bytes, closed after s): %s; 1075 at the " \
            "rover %s s after the trickle's end" % (
                run.wall, len(run.osr),
                [(round(start - run.began, 1), n, c) for (start, n, _), c in zip(run.sessions(), run.cuts())]
                if run.event else [], "never" if back is None else "%.1f" % back)

    runs.report(RUNS, describe, 45)


class TricklingLinks(runs.Checks, unittest.TestCase):
    RUNS = RUNS

    def test_a_trickling_link_is_cut_and_opened_again(self):
        for name in RUNS:
            with self.subTest(name):
                run = self.run_of(name)
                notes = "; the console says:\n" + run.notes() + "\n" + run.err[-3000:]
                relay = [line for _, line in run.peer_relay()]
                sessions = run.sessions()
                # The relay trickled: on the session open at the moment and on those the service opened until
                # the end (15 s each, and pauses of 1, 2, 4, ... s: two at least), each getting its bytes.
                self.assertGreaterEqual(len(sessions), 3, "trickling sessions %s; the relay said %s" % (sessions, relay))
                self.assertLess(abs(sessions[0][0] - run.began), 1.0, "the first session trickled from the moment")
                self.assertTrue(all(n >= MIN_STRAY for _, n, _ in sessions), "stray bytes per session %s%s"
                                % ([n for _, n, _ in sessions], notes))
                cuts = run.cuts()
                self.assertNotIn(None, cuts, "a trickling session left open to the stop: %s%s" % (cuts, notes))
                self.assertLessEqual(max(cuts), CUT_WITHIN_S, "s from each session's trickle to its close %s%s"
                                     % (cuts, notes))
                # Said as bytes without a valid frame, once (the sessions after it are failures of the trouble).
                said = re.findall(r"%s:: device link brought bytes but no valid frame for (\d+) s" % run.LINK, run.err)
                self.assertEqual(len(said), 1, "the loss lines %s%s" % (said, notes))
                self.assertLessEqual(int(said[0]), CUT_WITHIN_S, notes)
                self.assertNotIn("%s:: device link silent" % run.LINK, run.err, notes)
                other = "NanoRTCM3" if run.LINK == "GNSSReceiver" else "GNSSReceiver"
                self.assertNotRegex(run.err, r"%s:: device link (silent|brought)" % other, "the other link cut" + notes)
                self.assertIn("%s:: device link re-opened after" % run.LINK, run.err, notes)
                # Relayed again after the trickle, and served.
                self.assertTrue(run.relayed(), "no connection relayed after the trickle: %s" % relay)
                self.assertGreaterEqual(len([t for t in run.osr if t < run.event[0]]), 5, "epochs before the moment"
                                        + notes)
                sup.check_served_again(self, run, run.event[1], BACK_WITHIN_S, "the trickle's end", notes)

    def test_the_rover_gets_the_logged_frames(self):
        for name in RUNS:
            with self.subTest(name):
                sup.check_rover_got_logged_frames(self, self.run_of(name), name)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_trickle_link_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    sup.require_tool("convbin")
    unittest.main()
