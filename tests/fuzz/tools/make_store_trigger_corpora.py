#!/usr/bin/python3
"""Writes the seed corpora of the ephemeris store and solve trigger fuzz targets
(tests/fuzz/corpus/ephemeris_store/ and solve_trigger/): short sequences of ephemerides and receiver
epochs in the targets' record layout (see the comments of ephemeris_store_fuzz.cpp and
solve_trigger_fuzz.cpp), and u-blox and NovAtel frames from the project's simulators with a position
frame repeated within its epoch.

Run: /usr/bin/python3 tests/fuzz/tools/make_store_trigger_corpora.py
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "corpus")
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "sim"))

from gnss_sim import novatel, ubx  # noqa: E402

WEEK = 2155
TOW = 325800


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- ephemeris store: kind byte, then the fields it selects
def store_epoch(week, tow):
    """Receiver epoch with a raw week (0x40) and a raw double time of week (bit 0)."""
    return struct.pack("<Bid", 0x80 | 0x40 | 0x01, week, tow)


def store_eph(prn, iode, week, toe):
    """Ephemeris with a plain PRN, a raw week (0x20) and a raw double toe (bit 1 -> kind bit 1)."""
    return struct.pack("<BBBid", 0x20 | 0x02, prn - 1, iode, week, toe)


def store_chain(week, tow):
    """Receiver epoch as store_epoch that also starts a chain of steps (0x10)."""
    return struct.pack("<Bid", 0x80 | 0x40 | 0x10 | 0x01, week, tow)


def store_step(seconds):
    """Receiver epoch a step of seconds (0..7) on along the chain (0x20); odd epochs leave the chain."""
    return struct.pack("<BB", 0x80 | 0x20, seconds)


def store_seeds():
    real = b"".join(store_eph(p, 10 + p, WEEK, TOW) for p in range(1, 9))
    crafted = store_eph(3, 99, WEEK + 50, TOW) + store_eph(4, 98, WEEK, 1e12)
    write("ephemeris_store", "crafted_after_time",
          store_epoch(WEEK, TOW) + real + crafted + store_epoch(WEEK, TOW + 1) + store_eph(5, 77, WEEK, TOW + 7200))
    write("ephemeris_store", "crafted_before_time", crafted + real + store_epoch(WEEK, TOW))
    rollover = store_epoch(WEEK, 604790) + store_eph(1, 1, WEEK + 1, 0) + store_eph(2, 2, WEEK, 597600)
    rollover += store_epoch(WEEK + 1, 10) + store_eph(3, 3, WEEK + 1, 7200)
    write("ephemeris_store", "week_rollover", rollover)
    flood = store_epoch(WEEK, TOW) + b"".join(store_eph(1 + k % 32, k % 256, WEEK + 50, 0) for k in range(40))
    flood += store_epoch(WEEK, TOW + 61) + store_eph(1, 1, WEEK + 50, 0)
    write("ephemeris_store", "refusal_flood", flood)
    # Receiver epochs a second apart with single odd ones among them (week 9999, a week on, 200 weeks
    # back, an hour back), a first epoch 200 weeks back, and a receiver set back an hour for good.
    steps = b"".join(store_step(1) for _ in range(3))
    odd = store_chain(WEEK, TOW) + steps + real + steps
    for week, tow in ((9999, TOW + 4), (WEEK + 1, TOW + 5), (WEEK - 200, TOW + 6), (WEEK, TOW - 3600)):
        odd += store_epoch(week, tow) + store_step(1) + store_step(1) + store_eph(9, 40 + len(odd) % 100, WEEK, TOW)
    write("ephemeris_store", "odd_epochs_among_steps", odd)
    write("ephemeris_store", "first_epoch_far_back",
          store_epoch(WEEK - 200, TOW) + real + store_chain(WEEK, TOW) + steps + store_eph(9, 9, WEEK, TOW + 7200))
    write("ephemeris_store", "receiver_set_back",
          store_chain(WEEK, TOW) + steps + real + store_chain(WEEK, TOW - 3600) + steps + steps)
    write("ephemeris_store", "nan_and_huge", store_epoch(WEEK, float("nan")) + store_eph(1, 1, -5, float("inf")) +
          store_epoch(-7, 1e300) + store_epoch(WEEK, TOW) + store_eph(2, 1, 2**31 - 1, -1e308))


# ---- solve trigger: road byte, then records or a receiver byte stream
def trigger_position(week_offset, tow_halves, copies=0, valid=True):
    kind = (week_offset & 7) | (0x10 if valid else 0)
    if copies:
        return struct.pack("<BHB", kind | 0x08, tow_halves, copies)
    return struct.pack("<BH", kind, tow_halves)


def trigger_raw_position(week, tow):
    return struct.pack("<Bid", 0x40 | 0x20 | 0x10, week, tow)


def trigger_eph(prn, iode, toe16):
    return struct.pack("<BBBH", 0x80 | 5, prn - 1, iode, toe16)


def trigger_seeds():
    steady = b"".join(trigger_position(5, 2 * k) for k in range(5))
    for road in (0, 1):  # timing g, h
        write("solve_trigger", "records_steady_%d" % road, bytes([road]) + steady)
        repeated = b""
        for k in range(4):
            repeated += trigger_position(5, 2 * k, copies=200) + trigger_position(5, max(0, 2 * k - 2))
        write("solve_trigger", "records_repeated_%d" % road, bytes([road]) + repeated)
    back = trigger_raw_position(WEEK, TOW) + trigger_raw_position(WEEK, TOW - 1) + \
        trigger_raw_position(WEEK, TOW - 3600) + trigger_raw_position(WEEK, TOW) + \
        trigger_raw_position(0, 5) + trigger_raw_position(WEEK + 1, 3) + trigger_raw_position(WEEK, 604799.5)
    back += trigger_eph(3, 7, 20362) + trigger_raw_position(WEEK, float("nan"))
    write("solve_trigger", "records_times", bytes([0]) + back)

    pos = (-3027298.4, 4103289.2, 3818547.0)
    ublox = b""
    for k in range(3):
        t = TOW + k
        ublox += ubx.nav_timegps(WEEK, t) + ubx.nav_posecef(t, pos) * (1 if k != 1 else 60)
    write("solve_trigger", "ublox_repeated_posecef", bytes([2 << 1]) + ublox)
    nov = b""
    for k in range(3):
        t = TOW + k
        nov += novatel.bestpos(WEEK, t, 37.01, 126.42, 50.0, 23.0) * (1 if k != 1 else 30)
    write("solve_trigger", "novatel_repeated_bestpos", bytes([3 << 1]) + nov)


store_seeds()
trigger_seeds()
