#!/usr/bin/python3
"""Writes the seed corpus of the standard RTCM 3 message decoders' fuzz target
(tests/fuzz/corpus/rtcm3_messages/): each seed is a few payloads, each preceded by its length as
two bytes, cut from the real recordings in tests/data/recordings/rtcm3 (one seed per message family), plus
payloads packed here for the limits (a short 1019 and 1013, an MSM with 72 cells, invalid markers).

Run: /usr/bin/python3 tests/fuzz/tools/make_rtcm3_messages_corpus.py
"""
import os

import crcmod
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from bit_writer import Bits  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.join(HERE, "..", "..", "..")
SHARED = os.path.join(REPO, "tests", "data", "recordings", "rtcm3")
OUT = os.path.join(HERE, "..", "corpus", "rtcm3_messages")

CRC24Q = crcmod.mkCrcFun(0x1864CFB, initCrc=0, rev=False, xorOut=0)


def payloads(data):
    """The payloads of the frames whose CRC checks, in order."""
    out = []
    i = 0
    while i + 6 <= len(data):
        if data[i] != 0xD3:
            i += 1
            continue
        n = ((data[i + 1] & 3) << 8) | data[i + 2]
        f = data[i:i + n + 6]
        if len(f) == n + 6 and CRC24Q(f[:n + 3]) == int.from_bytes(f[n + 3:], "big"):
            out.append(f[3:n + 3])
            i += n + 6
        else:
            i += 1
    return out


def number(p):
    return (p[0] << 4) | (p[1] >> 4) if len(p) >= 2 else -1


def seed(ps):
    return b"".join(len(p).to_bytes(2, "big") + p for p in ps)


def msm_header(msg, sats, sigs, cells=None):
    b = Bits().put(msg, 12).put(1, 12).put(1000, 30).put(0, 19)
    b.put(sum(1 << (64 - s) for s in sats), 64).put(sum(1 << (32 - s) for s in sigs), 32)
    for c in range(len(sats) * len(sigs)):
        b.put(1 if cells is None else cells[c], 1)
    return b


def main():
    os.makedirs(OUT, exist_ok=True)
    families = {
        "obs_1004_station_1005_eph_1019": ("rtklib_testglo.rtcm3", (1004, 1005, 1019)),
        "msm4_station_1006_parameters_1013": ("swift_trimble.rtcm", (1074, 1084, 1094, 1124, 1006, 1013)),
        "msm5": ("swift_jenoba-jrr32m.rtcm3", (1075, 1085, 1115)),
        "msm7_descriptor_1007": ("gpsd_rtcm3.2.log", (1077, 1087, 1097, 1107, 1007)),
        "msm6_msm7_mixed": ("pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log", (1076, 1077, 1086, 1127, 1137)),
    }
    for name, (file, types) in families.items():
        with open(os.path.join(SHARED, file), "rb") as f:
            ps = payloads(f.read())
        picked = []
        for t in types:
            picked += [p for p in ps if number(p) == t][:1]
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(seed(picked))
    limits = [
        Bits().put(1019, 12).put(5, 6).put(203, 10).bytes()[:60],  # one byte short
        Bits().put(1013, 12).put(3, 12).put(44243, 16).put(0, 30).bytes(),  # before the GPS epoch
        Bits().put(1013, 12).put(3, 12).put(60000, 16).bytes(),  # short
        msm_header(1077, range(1, 10), range(1, 9)).bytes(),  # 72 cells
        msm_header(1074, [3, 40], [2, 10]).put(255, 8).put(70, 8).put(0, 20)
        .put(-16384, 15).put(0, 15).put(5, 15).put(5, 15)
        .put(-2097152, 22).put(0, 22 * 3).put(0, 4 * 4 + 4 + 24).bytes(),  # invalid markers
        Bits().put(1004, 12).put(0, 12).put(0, 30).put(0, 1).put(31, 5).put(0, 4).put(40, 6).bytes(),
    ]
    with open(os.path.join(OUT, "limits"), "wb") as f:
        f.write(seed(limits))


main()
