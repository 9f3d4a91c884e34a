#!/usr/bin/python3
"""Seed corpus of the NTRIP datagram-order fuzzer: runs of packet records (sequence number, timestamp,
session flag), each also read as a reply header."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "corpus", "ntrip_datagram_order")


def packets(*records):
    return b"".join(struct.pack(">HIB", seq, ts, ours) for seq, ts, ours in records)


SEEDS = {
    "in_order": packets((1, 100, 1), (2, 200, 1), (3, 300, 1)),
    "late_and_repeat": packets((65534, 100, 1), (65535, 101, 1), (65534, 101, 1), (65535, 101, 1),
                               (0, 102, 1), (65535, 102, 1)),
    "stranger_first": packets((7, 70000, 0), (8, 70010, 1), (8, 70020, 1), (9, 70030, 1)),
    "earlier_timestamp": packets((1, 5000, 1), (2, 4000, 1), (3, 6000, 1)),
    "timestamp_wrap": packets((10, 0xFFFFFFF0, 1), (11, 0x10, 1), (12, 0x20, 1)),
    "reply_header": b"HTTP/1.1 200 OK\r\ncontent-type:\tgnss/data ; v=2\r\nTransfer-Encoding: identity, chunked\r\n"
                    b"Session: 12345\r\nContent-Length:  99 \r\n\r\n",
}

if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
