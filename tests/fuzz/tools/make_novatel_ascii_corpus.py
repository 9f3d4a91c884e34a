#!/usr/bin/python3
"""Seed corpus of novatel_ascii_fuzz: synthetic NovAtel ASCII logs and GPGSV sentences.

The first byte of each seed is the fuzzer's mode byte (bit 0: fix the CRC of "#" lines, bit 1: NMEA
parser, bits 2-6: epoch mask). CRCs are zlib's CRC-32 without its pre- and post-inversion.
Run: /usr/bin/python3 tests/fuzz/tools/make_novatel_ascii_corpus.py
"""
import os
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "corpus", "novatel_ascii")


def crc(text: bytes) -> int:
    return zlib.crc32(text, 0xFFFFFFFF) ^ 0xFFFFFFFF


def log(name: str, week: int, tow: float, data: str) -> bytes:
    text = f"{name},COM1,0,80.0,FINESTEERING,{week},{tow:.3f},00000000,0000,1234;{data}".encode()
    return b"#" + text + b"*" + f"{crc(text):08x}".encode() + b"\r\n"


def nmea(body: str) -> bytes:
    x = 0
    for c in body.encode():
        x ^= c
    return f"${body}*{x:02X}\r\n".encode()


def status(system: int, signal: int, phase: bool = True, code: bool = True) -> str:
    return f"{(system << 16) | (signal << 21) | (phase << 10) | (code << 12):08x}"


range_data = "3," + ",".join([
    f"4,0,21200994.237,0.05,-118424118.662,0.01,-1.5,45.5,100.0,{status(0, 0)}",
    f"4,0,21200998.120,0.05,-92298105.743,0.01,-1.2,40.2,100.0,{status(0, 9)}",
    f"7,0,22000000.500,0.05,-1.5,0.01,-1.0,30.0,10.0,{status(0, 0, phase=False)}",
])
satxyz = "2,GPS,4,1.5,2.5,3.5,4.5,5.5,6.5,0,0,GLONASS,5,1,2,3,4,5,6,0,0"
gpsephem = ("5,317610.0,0,46,46,1761,1761,324000.0,2.656042496e+07,5.016994692e-09,2.202551220e+00,"
            "2.4175213184e-03,4.0835285082e-01,-4.284083843e-07,6.416812539e-06,2.55187500e+02,"
            "-8.93750000e+00,-7.264316082e-08,2.793967724e-08,9.6044927450e-01,-7.500312418e-12,"
            "2.438194543e+00,-8.18712674e-09,46,324000.0,8.381903172e-09,8.32425e-05,3.75167e-12,"
            "0.00000,TRUE,1.458583610e-04,4.00000000e+00")
ionutc = "1.1e-08,2.2e-08,-5.9e-08,-1.1e-07,90112,16384,-196608,-65536,1761,405504,9.3e-10,8.8e-15,1929,7,16,16,0"
bestpos = "SOL_COMPUTED,SINGLE,32.59536697319,-85.29568091247,199.8451,-29.2000,WGS84,1.2,1.1,2.6,\"\",0,0,12,11"

seeds = {
    "range_satxyz_epoch": bytes([0b1101]) + log("SATXYZ2A", 1761, 100, satxyz) + log("RANGEA", 1761, 100, range_data),
    "gpsephem": bytes([1]) + log("GPSEPHEMA", 1761, 317610, gpsephem),
    "ionutc_bestpos": bytes([0]) + log("IONUTCA", 1761, 5, ionutc) + b"  [COM1]" + log("BESTPOSA", 1761, 6, bestpos),
    "gpgsv_set": bytes([0]) + log("BESTPOSA", 1761, 50, "NONE,NONE,0,0,0,0")
    + nmea("GPGSV,2,1,05,03,10,111,40,04,15,270,,06,01,010,00,40,45,180,30")
    + nmea("GPGSV,2,2,05,07,20,020,31"),
    "gpgsv_parser": bytes([2]) + nmea("GPGSV,1,1,02,03,10,111,40,04,15,270,41"),
    "replies_and_text": bytes([0]) + b"<OK\r\n[COM1]<ERROR:Invalid\r\nhello\r\n\r\n" + log("RANGECMPA", 1761, 1, "0"),
}
os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
