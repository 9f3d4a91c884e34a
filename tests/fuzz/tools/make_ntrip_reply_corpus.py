#!/usr/bin/python3
"""Seed corpus of the NTRIP reply fuzzer: one byte choosing mode and block size, then a caster reply."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "corpus", "ntrip_reply")

FRAME = bytes([0xD3, 0x00, 0x04, 0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB, 0xCC])
CHUNKED = b"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n"


def chunk(data, ext=b""):
    return b"%x" % len(data) + ext + b"\r\n" + data + b"\r\n"


SEEDS = {
    # first byte: mode = byte % 3 (0 HTTP, 1 NTRIP 1, 2 auto), largest block = 1 + byte // 3
    "chunked": bytes([2 + 3 * 20]) + CHUNKED + chunk(FRAME, b";x=1") + chunk(FRAME * 3) + b"0\r\n\r\n",
    "chunked_bytewise": bytes([2]) + CHUNKED + chunk(FRAME),
    "plain": bytes([0 + 3 * 84]) + b"HTTP/1.0 200 OK\r\ncontent-type: gnss/data\r\n\r\n" + FRAME * 2,
    "icy": bytes([1 + 3 * 5]) + b"ICY 200 OK\r\n" + FRAME,
    "icy_auto": bytes([2 + 3 * 5]) + b"ICY 200 OK\r\n" + FRAME,
    "refused": bytes([2 + 3 * 30]) + b"HTTP/1.0 401 Unauthorized\r\n",
    "no_gnss_data": bytes([2 + 3 * 30]) + b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>",
    "bad_chunk": bytes([2 + 3 * 10]) + CHUNKED + b"7fffffff0\r\n" + FRAME,
}

if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
