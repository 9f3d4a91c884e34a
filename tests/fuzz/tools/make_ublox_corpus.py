#!/usr/bin/python3
"""Writes the seed corpus of the u-blox driver's fuzz target (tests/fuzz/corpus/ublox/): the first
checksum-valid UBX frames of each message kind in the real recordings of tests/data/recordings/ubx (one or
two frames per seed, never a whole file), one NMEA excerpt and a truncated frame.

Run: /usr/bin/python3 tests/fuzz/tools/make_ublox_corpus.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.join(HERE, "..", "..", "data", "recordings", "ubx")
CORPUS = os.path.join(HERE, "..", "corpus", "ublox")
RECORDINGS = ["gpsd_ublox-zed-f9p_hpg1.11.log", "gpsd_ublox-zed-f9p-hp.log", "gpsd_ublox-zed-f9p-sfrbx.log",
              "pyubx2_pygpsdata-RXMRAWX.log", "rtklib_ubx_20080526.ubx"]


def frames(data):
    i = 0
    while True:
        j = data.find(b"\xb5\x62", i)
        if j < 0 or j + 8 > len(data):
            return
        n = data[j + 4] | data[j + 5] << 8
        if j + 8 + n > len(data):
            return
        a = b = 0
        for x in data[j + 2:j + 6 + n]:
            a = (a + x) & 255
            b = (b + a) & 255
        if a == data[j + 6 + n] and b == data[j + 7 + n]:
            yield data[j:j + 8 + n]
            i = j + 8 + n
        else:
            i = j + 1


os.makedirs(CORPUS, exist_ok=True)
for old in os.listdir(CORPUS):
    os.remove(os.path.join(CORPUS, old))
seen = {}
for name in RECORDINGS:
    with open(os.path.join(SHARED, name), "rb") as f:
        data = f.read()
    for fr in frames(data):
        kind = "%02x%02x" % (fr[2], fr[3])
        if seen.get(kind, 0) >= 2:
            continue
        seen[kind] = seen.get(kind, 0) + 1
        with open(os.path.join(CORPUS, "%s_%d" % (kind, seen[kind])), "wb") as f:
            f.write(fr)
with open(os.path.join(SHARED, "gpsd_ublox-zed-f9p-hp.log"), "rb") as f:
    data = f.read()
first = next(frames(data))
at = data.find(b"$G")
with open(os.path.join(CORPUS, "nmea_between_frames"), "wb") as f:
    f.write(first + data[at:data.find(b"\n", at) + 1] + first)
with open(os.path.join(CORPUS, "truncated_frame"), "wb") as f:
    f.write(first[:-3])
