#!/usr/bin/python3
"""Counts the RTCM 3 frames of the recordings in tests/data/recordings/rtcm3 per message number, with crcmod's CRC-24Q.

A frame is 0xD3, a 10-bit length L, L payload bytes and a 24-bit CRC over the first L+3 bytes. The
scan looks for 0xD3; a candidate whose CRC checks is counted and skipped whole, any other candidate
is passed over by one byte; a
candidate still open at the end of the recording ends the scan. Prints one line per recording and message number:
    <file> <message number> <count>
and per recording "<file> crc_skipped <n>" (candidates at a 0xD3 whose CRC did not check).
Message number -1 counts good frames whose payload is shorter than 2 bytes.
"""
import os
import sys

import crcmod

CRC24Q = crcmod.mkCrcFun(0x1864CFB, initCrc=0, rev=False, xorOut=0)
assert CRC24Q(b"123456789") == 0xCDE703

FILES = [
    "rtklib_testglo.rtcm3",
    "swift_week-rollover-STR24.rtcm3",
    "swift_jenoba-jrr32m.rtcm3",
    "swift_trimble.rtcm",
    "swift_geo++_NOV.rtcm",
    "swift_geo++_TRM.rtcm",
    "swift_separate_clk_orbit.rtcm",
    "swift_clk.rtcm",
    "pyrtcm_pygpsdata-NTRIP-1300-1302.log",
    "pyrtcm_pygpsdata-NTRIP-4076.log",
    "pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log",
    "pyrtcm_pygpsdata-MIXED-RTCM3.log",
    "orekit_RTCM3EPH01.dat",
    "gpsd_rtcm3.2.log",
]


def count(data):
    counts = {}
    skipped = 0
    i = 0
    n = len(data)
    while i < n:
        if data[i] != 0xD3:
            i += 1
            continue
        if i + 3 > n:
            break
        length = ((data[i + 1] & 0x03) << 8) | data[i + 2]
        end = i + 3 + length + 3
        if end > n:
            break  # a frame still open when the recording ends
        crc = int.from_bytes(data[i + 3 + length:end], "big")
        if CRC24Q(data[i:i + 3 + length]) != crc:
            skipped += 1
            i += 1
            continue
        number = -1
        if length >= 2:
            number = (data[i + 3] << 4) | (data[i + 4] >> 4)
        counts[number] = counts.get(number, 0) + 1
        i = end
    return counts, skipped


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    shared = os.path.join(here, "..", "..", "data", "recordings", "rtcm3")
    if len(sys.argv) > 1:
        shared = sys.argv[1]
    for name in FILES:
        with open(os.path.join(shared, name), "rb") as f:
            counts, skipped = count(f.read())
        for number in sorted(counts):
            print(f"{name} {number} {counts[number]}")
        print(f"{name} crc_skipped {skipped}")


if __name__ == "__main__":
    main()
