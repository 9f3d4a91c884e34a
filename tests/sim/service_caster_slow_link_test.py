"""A caster link that hands on every byte late, the caster's answer included (a congested cellular or
satellite uplink, a buffering proxy), end to end in real time: the simulators at speed 1, a u-blox
receiver over TCP at 1 Hz, the caster's link through tools/sim/relay.py --delay (the client's request
passes at once, the answer and the records come late), three runs at once, each on a loopback address
of its own:
- the link 12 s late, the caster reachable only 30 s after the service starts (the relay closing every
  connection at once until then, the client's pause between tries grown to its limit meanwhile);
- the link 12 s late, the caster served and then killed for 60 s and started again on its port;
- the same with the link 9 s late.
In each, the rover gets 1075 frames of the epochs after the caster is reachable or back within 40 s of
that moment, and of every epoch from then on to the stop (at most 2 missed: a loaded machine's); the
watchdog's stop and restart lines of the NTRIP client are said once per stop (at most one restart line
after each stop line, no line of either kind again at the next checks). A report of every run (its
figures against the criterion, the watchdog's and the client's lines with their times) goes to the error
stream. About 2.5 minutes of wall time.
Usage: service_caster_slow_link_test.py <corvane executable>."""
import os
import re
import sys
import time
import unittest

import service_backlog_test as backlog
import service_time_honest_test as honest
import service_time_runs as runs
import service_time_witness_test as witness
import sim_test_support as sup

CORVANE = None

SERVED_WITHIN_S = 40  # the first OSR within so long of the caster reachable or back, and every epoch from then on
LOST_ALLOWED = 2      # ... but so many of them
TAIL_S = 25           # the epochs judged up to the stop, so long after that span
REACHABLE_AT_S = 30   # the caster link closes every connection at once for so long after the first
AWAY_AFTER_S = 25     # the caster killed so long after the receiver's connection ...
AWAY_S = 60           # ... and started again so long after
APART_S = 6           # two watchdog lines of one kind at least so far apart (its checks come every 3 s)

STOP = re.compile(r"\[INFO\] NTRIP stopping")
RESTART = re.compile(r"\[INFO\] Ntrip restart")
WATCHDOG = re.compile(r"\[INFO\] (NTRIP stopping|Ntrip restart|.*Lost Internet Connection|.*Reconnected Internet)")
CLIENT = re.compile(r"NanoNTRIP::")
RELAY_CLOSED = re.compile(r"closed at once at unix ([\d.]+)")


class SlowCasterLink(honest.CasterMoved):
    """The caster (a simulator of its own) behind a relay whose link hands on its bytes `late_s` s late from
    its first connection on; `away`: the caster killed AWAY_AFTER_S s after the receiver's connection and
    started again AWAY_S s later, else the relay closing every connection at once in the first
    REACHABLE_AT_S s."""

    def __init__(self, late_s, away):
        super().__init__(0)
        self.late_s, self.away = late_s, away
        self.caster_moments = ["--delay", "0,%g" % late_s]
        if away:
            self.before, self.after = AWAY_AFTER_S, AWAY_S + SERVED_WITHIN_S + TAIL_S
        else:
            self.caster_moments += ["--half-open", "0,%g" % REACHABLE_AT_S]
            self.before, self.after = 1, REACHABLE_AT_S + SERVED_WITHIN_S + TAIL_S + 2
        self.epochs = self.before + self.after
        self.CRITERION = ("the first 1075 of an epoch after the caster %s within %d s, at most %d epochs without "
                          "from then on to the stop; the watchdog's stop and restart lines once per stop"
                          % ("back" if away else "reachable", SERVED_WITHIN_S, LOST_ALLOWED))
        self.killed = None    # Unix time of the caster's kill
        self.back = None      # Unix time the caster was reachable (or back)

    def act(self, connected, service):
        if self.away:
            backlog.sleep_until(connected + self.before)
            self.stop_proc(self.caster_proc, kill=True)
            self.killed = time.time()
            backlog.sleep_until(self.killed + AWAY_S)
            self.start_caster(self.sim_ports["caster"], self.anchor)
            self.back = time.time()
        else:
            # The relay's moments count from its first connection, the first it closed.
            _, m = honest.wait_said(self.caster_relay_lines, RELAY_CLOSED.pattern, 60)
            self.back = float(m.group(1)) + REACHABLE_AT_S
        self.since = (self.killed or self.back) - 1
        self.event = (self.gps(self.killed or self.back), self.gps(self.back))

    def watchdog(self):
        """(s from the caster reachable or back, line) of the watchdog's lines on the client and the link."""
        return [(at - self.back, line.strip()) for at, line in self.said if WATCHDOG.search(line)]

    def watchdog_faults(self):
        """What breaks the rule that each stop and restart is said once: a restart line before any stop line
        or a second one after the same stop, two lines of one kind less than APART_S s apart."""
        faults = []
        stops = [at for at, line in self.said if STOP.search(line)]
        restarts = [at for at, line in self.said if RESTART.search(line)]
        for k, at in enumerate(restarts):
            after = [s for s in stops if s <= at]
            if not after:
                faults.append("a restart %.1f s after the caster reachable, no stop before it" % (at - self.back))
            elif k > 0 and restarts[k - 1] >= after[-1]:
                faults.append("a second restart after the stop %.1f s after the caster reachable"
                              % (after[-1] - self.back))
        for kind, times in (("stop", stops), ("restart", restarts)):
            faults += ["two %s lines %.1f s apart (%.1f s after the caster reachable)" % (kind, b - a, b - self.back)
                       for a, b in zip(times, times[1:]) if b - a < APART_S]
        return faults, len(stops), len(restarts)

    def judge(self):
        back = self.gps(self.back)
        first = self.first_after(back)
        lo, hi = back + SERVED_WITHIN_S, self.stopped - 2
        lost = self.missing(lo, hi)
        faults, stops, restarts = self.watchdog_faults()
        before = len([t for t in self.osr if self.killed and t < self.gps(self.killed)])
        outage = (" %d 1075 before the kill, %d epochs without from the kill to the return;" % (
            before, len(self.missing(self.gps(self.killed), back))) if self.killed else "")
        client = [line for _, line in self.said if CLIENT.search(line)]
        text = ("%s the first 1075 %s after the caster %s; %d of %d epochs without from %d s after it to the stop "
                "(s after it: %s); %d stop and %d restart lines of the watchdog%s; %d lines of the client"
                % (outage, "never" if first is None else "%.1f s" % first, "back" if self.away else "reachable",
                   len(lost), int(hi) - int(lo), SERVED_WITHIN_S, [round(t - back) for t in lost][:12], stops,
                   restarts, ": " + "; ".join(faults) if faults else "", len(client)))
        served = first is not None and first <= SERVED_WITHIN_S and len(lost) <= LOST_ALLOWED
        return served and not faults, text.strip()


def name(late_s, away):
    return "caster link %g s late, %s" % (late_s, "away %d s and back" % AWAY_S if away else
                                          "reachable %d s after the start" % REACHABLE_AT_S)


RUNS = {name(late_s, away): SlowCasterLink(late_s, away) for late_s, away in ((12, False), (12, True), (9, True))}


def setUpModule():
    runs.run_all(RUNS.values(), CORVANE)


def tearDownModule():
    def describe(run):
        if run.back is None:
            return "not judged: the run ended early"
        ok, measured = run.judge()
        said = run.watchdog() + [(at - run.back, line.strip()) for at, line in run.said if CLIENT.search(line)]
        return ["%5.1f s wall, %s: %s" % (run.wall, "met" if ok else "NOT MET", measured),
                "    criterion: %s" % run.CRITERION] + [
            "    %6.1f s after the caster %s: %s" % (at, "back" if run.away else "reachable", line[:150])
            for at, line in sorted(said)[:30]]

    runs.report(RUNS, describe, width=46)


class SlowCasterLinks(unittest.TestCase):
    def check(self, late_s, away):
        key = name(late_s, away)
        run = RUNS[key]
        self.assertIsNone(run.error, key)
        ok, measured = run.judge()
        self.assertTrue(ok, "%s: %s" % (key, measured))

    def test_a_caster_reachable_late_over_a_slow_link_is_served(self):
        self.check(12, False)

    def test_a_caster_back_after_60_s_over_a_slow_link_is_served(self):
        self.check(12, True)

    def test_a_caster_back_after_60_s_over_a_link_9_s_late_is_served(self):
        self.check(9, True)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_caster_slow_link_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    backlog.CORVANE = witness.CORVANE = honest.CORVANE = CORVANE
    sup.require(sup.DEMO)
    unittest.main()
