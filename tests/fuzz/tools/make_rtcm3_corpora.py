#!/usr/bin/python3
"""Writes the seed corpora of the RTCM 3 parser fuzz targets:
- tests/fuzz/corpus/rtcm3/: short excerpts (a few frames, never a whole file) cut from the real
  recordings in tests/data/recordings/rtcm3, one with junk and a damaged frame between good ones, and a few
  TRIVE frames packed from the message layout;
- tests/fuzz/corpus/trive_assembly/: sequences of TRIVE messages (two-byte length before each, the
  format of the TRIVE decoder's corpus) for whole epochs, a lost subtype, a start in mid-epoch,
  interleaved 4055/4060 and the week end. No TRIVE recording exists, so these are packed here.

Run: /usr/bin/python3 tests/fuzz/tools/make_rtcm3_corpora.py
"""
import os
import random

import crcmod
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from bit_writer import Bits  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.join(HERE, "..", "..", "..")
SHARED = os.path.join(REPO, "tests", "data", "recordings", "rtcm3")
CORPUS = os.path.join(HERE, "..", "corpus")

CRC24Q = crcmod.mkCrcFun(0x1864CFB, initCrc=0, rev=False, xorOut=0)


def frames_of(data, skip, count):
    """count whole frames after the first skip ones, found by their CRC."""
    out = []
    i = 0
    seen = 0
    while i + 6 <= len(data) and len(out) < count:
        if data[i] != 0xD3:
            i += 1
            continue
        n = ((data[i + 1] & 3) << 8) | data[i + 2]
        f = data[i:i + n + 6]
        if len(f) == n + 6 and CRC24Q(f[:n + 3]) == int.from_bytes(f[n + 3:], "big"):
            if seen >= skip:
                out.append(f)
            seen += 1
            i += n + 6
        else:
            i += 1
    return out


def frame(payload):
    f = bytes([0xD3, (len(payload) >> 8) & 3, len(payload) & 0xFF]) + payload
    return f + CRC24Q(f).to_bytes(3, "big")


rnd = random.Random(4055)
# per subtype: fields of one satellite block, or a fixed body
SAT_FIELDS = {0: [8, 22, 20, 20], 1: [10, 22, 21, 27], 2: [8, 22, 20, 20, 10, 22]}


def trive(msg, subtype, epoch, interval=5):
    p = Bits().put(msg, 12)
    if msg == 4055:
        p.put(1, 4)
    p.put(subtype, 4).put(epoch, 20).put(interval, 4).put(3, 4)
    if subtype in SAT_FIELDS:
        for sat in (3, 17):
            p.put(sat, 6)
            for w in SAT_FIELDS[subtype]:
                p.put(rnd.getrandbits(w), w)
    elif subtype == 3:
        p.put(3, 6).put(1, 2).put(2, 6).put(rnd.getrandbits(14), 14).put(rnd.getrandbits(16), 16)
    elif subtype == 4:
        p.put(3, 6).put(2, 6)
        for node in (1, 2):
            p.put(node, 6).put(rnd.getrandbits(16), 16)
    elif subtype == 5:
        for node in range(1, 33):
            p.put(node, 6).put(rnd.getrandbits(16), 16).put(rnd.getrandbits(14), 14)
    elif subtype == 6:
        p.put(1 << 63, 64).put(0x40, 7).put(0, 1)
        for w in (8, 8, 9, 9, 7, 7):
            p.put(rnd.getrandbits(w), w)
    elif subtype == 7:
        for w in (12, 12, 12, 12, 10, 10, 10):
            p.put(rnd.getrandbits(w), w)
    elif subtype == 8:
        p.put(rnd.getrandbits(64), 64).put(rnd.getrandbits(6), 6)
    return p.bytes()


def epoch(t, subtypes=range(9), msg=4055):
    return [trive(msg, s, t) for s in subtypes]


def sequence(msgs):
    return b"".join(len(m).to_bytes(2, "big") + m for m in msgs)


def write(folder, name, data):
    os.makedirs(os.path.join(CORPUS, folder), exist_ok=True)
    with open(os.path.join(CORPUS, folder, name), "wb") as f:
        f.write(data)


def read(name):
    with open(os.path.join(SHARED, name), "rb") as f:
        return f.read()


def main():
    # the parser on raw bytes
    excerpts = {
        "ssr_orbit_clock": ("swift_separate_clk_orbit.rtcm", 0, 6),
        "ssr_clock_bias": ("swift_clk.rtcm", 0, 6),
        "obs_1004_1005_1019": ("rtklib_testglo.rtcm3", 0, 6),
        "msm_station": ("pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log", 0, 8),
        "mixed": ("pyrtcm_pygpsdata-MIXED-RTCM3.log", 0, 4),
        "vrs_1004_1013": ("swift_geo++_NOV.rtcm", 0, 6),
    }
    for name, (file, skip, count) in excerpts.items():
        write("rtcm3", name, b"".join(frames_of(read(file), skip, count)))
    good = frames_of(read("swift_separate_clk_orbit.rtcm"), 0, 3)
    damaged = bytearray(good[1])
    damaged[10] ^= 0x08
    write("rtcm3", "junk_and_damage", b"\x00\xd3\x01" + good[0] + b"\xd3\x00\x02" + bytes(damaged) + good[2])
    with open(os.path.join(SHARED, "orekit_RTCM3EPH01.dat"), "rb") as f:
        write("rtcm3", "ntrip_http_chunks", f.read()[:1500])
    write("rtcm3", "trive_epochs", b"".join(frame(m) for m in epoch(1000) + epoch(1005) + epoch(1010, [0])))
    write("rtcm3", "geo_ssrg_4090", frame(Bits().put(4090, 12).put(0, 20).bytes()))

    # the epoch assembly on messages
    write("trive_assembly", "whole_epochs", sequence(epoch(1000) + epoch(1005) + epoch(1010) + epoch(1015, [0])))
    write("trive_assembly", "lost_subtype",
          sequence(epoch(1000) + epoch(1005, [0, 1, 2, 3, 5, 6, 7, 8]) + epoch(1010, [0])))
    write("trive_assembly", "mid_epoch_start",
          sequence(epoch(1000, [4, 5, 6, 7, 8]) + epoch(1005) + epoch(1010) + epoch(1015, [0])))
    mixed = [trive(4060 if s % 2 else 4055, s, 2000) for s in range(9)]
    write("trive_assembly", "interleaved", sequence(epoch(1995) + mixed + epoch(2005, [0], 4060)))
    write("trive_assembly", "week_end", sequence(epoch(604795) + epoch(0) + epoch(604795, [3]) + epoch(5, [0])))
    write("trive_assembly", "out_of_order", sequence(epoch(1000) + epoch(1005, [8, 6, 4, 2, 0, 1, 3, 5, 7])))


if __name__ == "__main__":
    main()
