#!/usr/bin/python3
"""Starts the receiver simulator, the VRX server and the NTRIP caster together on one GPS-time
schedule (loopback only) and runs until SIGINT/SIGTERM, --run-for seconds or the end of the data."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gnss_sim import cli, inject, receiver, servers, trive  # noqa: E402


def build_parser(prog):
    p = argparse.ArgumentParser(prog=prog, description=__doc__)
    cli.add_product_options(p)
    cli.add_time_options(p)
    cli.add_trive_options(p)
    cli.add_address_option(p)
    p.add_argument("--receiver", choices=("ublox", "novatel", "none"), default="ublox",
                   help="receiver kind (default ublox)")
    p.add_argument("--receiver-port", type=int, default=None,
                   help="receiver port (default 5555 for ublox, 3001 for novatel)")
    p.add_argument("--record", default=None, help="file that receives every byte the service writes back")
    p.add_argument("--record-times", default=None, metavar="FILE",
                   help="file that receives a line 'GPS_TIME BYTES' per piece the service writes back: the "
                        "simulated time it arrived at (s since the GPS epoch) and the bytes received up to its end")
    p.add_argument("--delivery-log", default=None, metavar="FILE",
                   help="file that receives a line 'NAME PEER_PORT EPOCH DUE WRITTEN END' per epoch a server wrote "
                        "to its client: the epoch's GPS time, when it was due and when its write began "
                        "(time.monotonic(), the host's steady clock) and the bytes written on the connection up to "
                        "its end (appended; several simulators and relays may share the file)")
    p.add_argument("--position", default=",".join(str(v) for v in receiver.DEFAULT_POSITION),
                   help="antenna ECEF X,Y,Z in metres (default: %(default)s)")
    p.add_argument("--ephemeris-period", type=float, default=30, help="s between ephemeris repeats")
    p.add_argument("--vrx-port", type=int, default=7777, help="VRX port (default 7777; -1 = no VRX server)")
    p.add_argument("--caster-port", type=int, default=-1, help="NTRIP caster port (default -1 = none; "
                   "0 = a free port)")
    p.add_argument("--caster-mode", choices=servers.CASTER_MODES, default="ok")
    p.add_argument("--caster-fault-for", type=float, default=None, metavar="S",
                   help="s the caster modes answer-close, trickle, stations and one-frame last from the first "
                   "request, served as in mode ok afterwards (default: all along)")
    p.add_argument("--caster-count", type=int, default=10, help="epochs before a drop, stall, burst or the "
                   "records ahead; the records of a batch")
    p.add_argument("--caster-span", type=int, default=12, help="records of a burst, or epochs whose records "
                   "are sent ahead (default 12)")
    p.add_argument("--caster-ahead", type=int, default=15, help="s a record lies ahead in the caster mode ahead "
                   "(default 15)")
    p.add_argument("--caster-copy-age", type=int, default=3600, help="s the copy of each record is stamped "
                   "earlier in the caster mode copies (default 3600)")
    p.add_argument("--mountpoint", default=None, help="the only mountpoint served (default: any)")
    p.add_argument("--run-for", type=float, default=None, help="wall seconds until the servers stop")
    p.add_argument("--fault", action="append", default=[], metavar="EPOCH,KIND,VALUE",
                   help="faulty receiver frames at an epoch index: repeat-position,N; ephemeris-week,W; "
                        "ephemeris-toe,T (these two NovAtel only); bad-nmea,N (N sentences with a wrong "
                        "checksum); nmea-16-digit,N (N GSA and GRS sentences with 16-digit hexadecimal fields)")
    p.add_argument("--inject", action="append", default=[], metavar="FRAME[,KEY=VALUE...]",
                   help="a crafted frame in the receiver's or the VRX stream: FRAME one of %s; keys at, every, "
                        "repeat, dt, week, dweek, alternate, replace, step, epoch (see gnss_sim/inject.py); or a "
                        "receiver pause: pause,at=N,epochs=M" % ", ".join(inject.FRAMES))
    return p


def main(argv=None):
    prog = "run_sims.py"
    args = build_parser(prog).parse_args(argv)
    if args.caster_mode == "batch" and args.caster_count < 1:
        cli.fail(prog, "--caster-count must be 1 or more in the caster mode batch")
    if args.caster_span < 1 or args.caster_copy_age < 0:
        cli.fail(prog, "--caster-span must be 1 or more and --caster-copy-age not negative")
    nav = cli.load_nav(prog, args.nav, args.time_shift)
    start = cli.start_time(prog, args)
    end = cli.end_time(start, args)
    schedule = cli.schedule(start, args)
    try:
        injections = [inject.parse(text) for text in args.inject]
    except ValueError as e:
        cli.fail(prog, str(e))
    trive_injections = [i for i in injections if i.frame in inject.VRX_FRAMES]
    receiver_injections = [i for i in injections if i.frame not in inject.VRX_FRAMES]
    started = []
    try:
        if args.receiver != "none":
            pos = cli.position(prog, args.position)
            port = args.receiver_port
            if port is None:
                port = 5555 if args.receiver == "ublox" else 3001
            period = args.ephemeris_period
            kind = args.receiver
            faults = {}
            try:
                for text in args.fault:
                    receiver.parse_fault(text, faults)
            except ValueError as e:
                cli.fail(prog, str(e))
            wrong = [i.frame for i in receiver_injections if not inject.receives(kind, i)]
            if wrong:
                cli.fail(prog, "a %s receiver sends no %s frame" % (kind, wrong[0]))
            started.append(servers.ReceiverServer(
                port, lambda: receiver.ReceiverSource(nav, kind, pos, period, faults=faults,
                                                      injections=receiver_injections),
                schedule, args.record, end, args.address, args.record_times))
        if args.vrx_port >= 0 or args.caster_port >= 0:
            orbit = cli.load_sp3(prog, args.sp3, args.time_shift)
            source = trive.CorrectionSource(nav, orbit)
            if not source.covers(start):
                cli.fail(prog, "the products do not cover the start time %s" % args.start)
            produce = cli.correction_producer(source, args)
            if args.vrx_port >= 0:
                started.append(servers.VrxServer(args.vrx_port, produce, schedule, end, args.address,
                                                 trive_injections))
            if args.caster_port >= 0:
                started.append(servers.NtripCaster(args.caster_port, produce, schedule, args.caster_mode,
                                                   args.mountpoint, args.caster_count, end, args.address,
                                                   args.caster_span, args.caster_ahead, args.caster_copy_age,
                                                   fault_for=args.caster_fault_for))
    except OSError as e:
        for s in started:
            s.stop()
        cli.fail(prog, "cannot listen: %s" % e)
    if not started:
        cli.fail(prog, "nothing to serve")
    if args.delivery_log:
        delivery = servers.DeliveryLog(args.delivery_log)
        for s in started:
            s.delivery = delivery
    stopper = cli.SignalStop()
    for s in started:
        s.start()
    servers.log("sims", "schedule starts at %s GPST, speed %g, anchored at the first connection"
                % (args.start, args.speed))
    stopper.wait(args.run_for)
    for s in started:
        s.stop()
    servers.log("sims", "stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
