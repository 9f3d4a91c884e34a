#!/usr/bin/python3
"""TRIVE correction stream generator: writes RTCM 3 frames of messages 4055/4060 (orbit, clock,
orbit and clock, biases, slant ionosphere, troposphere, quality) for consecutive epochs from a
broadcast navigation file and an SP3 precise orbit; with --vrx-port/--caster-port it serves them."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import run_sims  # noqa: E402
from gnss_sim import cli, trive  # noqa: E402


def main(argv=None):
    prog = "trive_gen.py"
    p = argparse.ArgumentParser(prog=prog, description=__doc__)
    cli.add_product_options(p)
    cli.add_time_options(p)
    cli.add_trive_options(p)
    p.add_argument("--output", "-o", default=None, help="file of frames (default: serve instead)")
    p.add_argument("--count", type=int, default=60, help="epochs written with --output (default 60)")
    p.add_argument("--vrx-port", type=int, default=7777)
    p.add_argument("--caster-port", type=int, default=-1)
    p.add_argument("--caster-mode", default="ok")
    cli.add_address_option(p)
    p.add_argument("--run-for", type=float, default=None)
    args = p.parse_args(argv)
    if args.output:
        nav = cli.load_nav(prog, args.nav, args.time_shift)
        orbit = cli.load_sp3(prog, args.sp3, args.time_shift)
        start = cli.start_time(prog, args)
        produce = cli.correction_producer(trive.CorrectionSource(nav, orbit), args)
        written = 0
        with open(args.output, "wb") as f:
            for k in range(args.count):
                data = produce(start + k)
                if data is None:
                    sys.stderr.write("%s: the products end after %d epochs\n" % (prog, written))
                    break
                f.write(data)
                written += 1
        return 0
    forwarded = ["--nav", args.nav, "--sp3", args.sp3, "--start", args.start, "--speed", str(args.speed),
                 "--receiver", "none", "--vrx-port", str(args.vrx_port), "--caster-port", str(args.caster_port),
                 "--caster-mode", args.caster_mode, "--message", str(args.message),
                 "--service-id", str(args.service_id), "--time-shift", str(args.time_shift)]
    forwarded += ["--address", args.address]
    if args.anchor_unix is not None:
        forwarded += ["--anchor-unix", repr(args.anchor_unix)]
    if args.duration is not None:
        forwarded += ["--duration", str(args.duration)]
    if args.run_for is not None:
        forwarded += ["--run-for", str(args.run_for)]
    return run_sims.main(forwarded)


if __name__ == "__main__":
    sys.exit(main())
