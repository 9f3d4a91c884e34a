#!/usr/bin/python3
"""GPS receiver simulator: serves u-blox (NAV-TIMEGPS, NAV-POSECEF, RXM-SFRBX) or NovAtel (BESTPOSB,
GPSEPHEMB) frames at 1 Hz of GPS time on 127.0.0.1 and records what the client writes back; or, with
--write, writes the frames of --count epochs to a file."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import run_sims  # noqa: E402
from gnss_sim import cli, inject, receiver  # noqa: E402


def main(argv=None):
    prog = "receiver_sim.py"
    p = argparse.ArgumentParser(prog=prog, description=__doc__)
    cli.add_product_options(p, sp3_too=False)
    cli.add_time_options(p)
    p.add_argument("--kind", choices=("ublox", "novatel"), default="ublox")
    p.add_argument("--port", type=int, default=None, help="default 5555 (ublox) or 3001 (novatel)")
    p.add_argument("--record", default=None, help="file that receives what the client writes back")
    p.add_argument("--position", default=",".join(str(v) for v in receiver.DEFAULT_POSITION))
    p.add_argument("--ephemeris-period", type=float, default=30)
    p.add_argument("--delivery-log", default=None, metavar="FILE",
                   help="a line per epoch written: when it was due and when it was written (see run_sims.py)")
    cli.add_address_option(p)
    p.add_argument("--run-for", type=float, default=None, help="wall seconds until the server stops")
    p.add_argument("--write", default=None, help="write the frames to this file instead of serving")
    p.add_argument("--count", type=int, default=60, help="epochs written with --write (default 60)")
    p.add_argument("--inject", action="append", default=[], metavar="FRAME[,KEY=VALUE...]",
                   help="a crafted frame in the stream (see gnss_sim/inject.py)")
    args = p.parse_args(argv)
    if args.write:
        nav = cli.load_nav(prog, args.nav, args.time_shift)
        start = cli.start_time(prog, args)
        try:
            injections = [inject.parse(text) for text in args.inject]
            source = receiver.ReceiverSource(nav, args.kind, cli.position(prog, args.position),
                                             args.ephemeris_period, injections=injections)
        except ValueError as e:
            cli.fail(prog, str(e))
        with open(args.write, "wb") as f:
            for k in range(args.count):
                f.write(source.frames(start + k))
        return 0
    # Every value in the --option=VALUE form: a value that starts with '-' (a negative coordinate or time
    # shift) would otherwise be taken for an option of its own.
    forwarded = ["--nav=" + args.nav, "--start=" + args.start, "--speed=%s" % args.speed,
                 "--receiver=" + args.kind, "--position=" + args.position,
                 "--ephemeris-period=%s" % args.ephemeris_period, "--vrx-port=-1", "--caster-port=-1",
                 "--time-shift=%s" % args.time_shift, "--address=" + args.address]
    if args.anchor_unix is not None:
        forwarded.append("--anchor-unix=%r" % args.anchor_unix)
    if args.duration is not None:
        forwarded.append("--duration=%s" % args.duration)
    if args.port is not None:
        forwarded.append("--receiver-port=%d" % args.port)
    if args.record:
        forwarded.append("--record=" + args.record)
    if args.delivery_log:
        forwarded.append("--delivery-log=" + args.delivery_log)
    forwarded += ["--inject=" + text for text in args.inject]
    if args.run_for is not None:
        forwarded.append("--run-for=%s" % args.run_for)
    return run_sims.main(forwarded)


if __name__ == "__main__":
    sys.exit(main())
