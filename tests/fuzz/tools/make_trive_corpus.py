#!/usr/bin/python3
"""Writes the seed corpus of trive_fuzz (tests/fuzz/corpus/trive/): TRIVE messages of every subtype,
packed from the message layout, each file a sequence of messages preceded by their two-byte length.

Run: /usr/bin/python3 tests/fuzz/tools/make_trive_corpus.py
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from bit_writer import Bits  # noqa: E402


def header(msg, subtype, epoch):
    p = Bits().put(msg, 12)
    if msg == 4055:
        p.put(1, 4)
    return p.put(subtype, 4).put(epoch, 20).put(2, 4).put(3, 4)


def frame(*msgs):
    return b"".join(len(m).to_bytes(2, "big") + m for m in msgs)


rnd = random.Random(4060)


def sat_blocks(msg, subtype, epoch, widths, sats):
    p = header(msg, subtype, epoch)
    for s in sats:
        p.put(s, 6)
        for w in widths:
            p.put(rnd.getrandbits(w), w)
    return p.bytes()


ORBIT = [8, 22, 20, 20]
CLOCK = [10, 22, 21, 27]
BOTH = ORBIT + [10, 22]

m = {}
m["orbit"] = sat_blocks(4060, 0, 1000, ORBIT, [1, 5, 32, 0, 40])
m["clock"] = sat_blocks(4055, 1, 1000, CLOCK, [1, 5, 32])
m["orbitclock"] = sat_blocks(4060, 2, 1000, BOTH, [7, 8])
p = header(4060, 3, 1000)
for s, n in ((1, 3), (5, 0), (32, 2)):
    p.put(s, 6).put(n, 2)
    for _ in range(n):
        p.put(rnd.getrandbits(6), 6).put(rnd.getrandbits(14), 14).put(rnd.getrandbits(16), 16)
m["bias"] = p.bytes()
p = header(4055, 4, 1000)
for s, n in ((1, 4), (5, 40)):
    p.put(s, 6).put(n, 6)
    for k in range(n):
        p.put(k % 32 + 1, 6).put(rnd.getrandbits(16), 16)
p.put(0, 8)
m["stec"] = p.bytes()
p = header(4060, 5, 1000)
for i in range(32):
    p.put(i + 1, 6).put(2300 + i, 16).put(rnd.getrandbits(14), 14)
m["trop"] = p.bytes()
p = header(4060, 6, 1000)
p.put(0x8000000000000001, 64).put(0x41, 7).put(1, 1)
for _ in range(2 * 2):
    p.put(rnd.getrandbits(8), 8)
for _ in range(2 * 2 * 2):
    p.put(rnd.getrandbits(9), 9)
for _ in range(2 * 2):
    p.put(rnd.getrandbits(7), 7)
m["quality"] = p.bytes()
m["sub7"] = header(4060, 7, 1000).put(rnd.getrandbits(78), 78).bytes()
m["sub8"] = header(4055, 8, 1000).put(rnd.getrandbits(70), 70).bytes()

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "trive")
os.makedirs(out, exist_ok=True)
for name, msg in m.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(frame(msg))
# one epoch of several messages, then a new epoch
with open(os.path.join(out, "epoch"), "wb") as f:
    f.write(frame(m["orbit"], m["clock"], m["bias"], m["stec"], m["trop"], m["quality"],
                  sat_blocks(4060, 0, 1005, ORBIT, [3])))
# refused ones: unknown number, unknown subtype, short
with open(os.path.join(out, "refused"), "wb") as f:
    f.write(frame(Bits().put(1234, 12).put(0, 36).bytes(), header(4055, 9, 5).bytes(), m["trop"][:100], b"\xfd"))
print("wrote", len(m) + 2, "files to", out)
