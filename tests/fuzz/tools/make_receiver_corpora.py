#!/usr/bin/python3
"""Writes the seed corpora of the NovAtel and NMEA fuzz targets (tests/fuzz/corpus/novatel/ and nmea/):
single frames and short runs cut from the real recordings in tests/data/recordings (never a whole file), with
the mode byte each target expects in front.

Run: /usr/bin/python3 tests/fuzz/tools/make_receiver_corpora.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.join(HERE, "..", "..", "data", "recordings")
CORPUS = os.path.join(HERE, "..", "corpus")


def frames(path):
    """(id, whole frame bytes) of every NovAtel binary frame in a recording."""
    with open(os.path.join(SHARED, "novatel", path), "rb") as f:
        d = f.read()
    out = []
    i = d.find(b"\xaa\x44\x12")
    while 0 <= i and i + 28 <= len(d):
        mid, = struct.unpack_from("<H", d, i + 4)
        ml, = struct.unpack_from("<H", d, i + 8)
        out.append((mid, d[i:i + 28 + ml + 4]))
        i = d.find(b"\xaa\x44\x12", i + 28 + ml + 4)
    return out


def first(fs, mid):
    return next(f for m, f in fs if m == mid)


def write(name, files):
    folder = os.path.join(CORPUS, name)
    os.makedirs(folder, exist_ok=True)
    for fname, data in files.items():
        with open(os.path.join(folder, fname), "wb") as f:
            f.write(data)


def main():
    t1 = frames("gavlab_test1_rcvr1.dat")
    once = frames("gavlab_OnceEachAgain.GPS")
    oemv = frames("rtklib_oemv_200911218.gps")
    gsv = b"$GPGSV,1,1,02,01,40,083,46,02,17,308,41*7E\r\n"
    stream = {  # mode byte 0x06: stream through the framer, epoch mask 3
        "range_gpsephem": b"\x06" + first(t1, 43) + first(t1, 7),
        "bestpos_rawephem": b"\x06" + first(once, 42) + first(oemv, 41),
        "frames_and_nmea": b"\x06junk" + first(once, 241) + gsv + first(oemv, 42) + b"#",
        # a reply start without a line end for longer than a reply line, then a frame
        "reply_without_line_end": b"\x06<ER" + b"A" * 1024 + first(once, 42),
    }
    direct = {}  # mode byte 0x07: one frame with a valid CRC, ID, type, body
    for name, (fs, mid) in {"range": (t1, 43), "gpsephem": (once, 7), "rawephem": (oemv, 41),
                            "bestpos": (oemv, 42)}.items():
        f = first(fs, mid)
        direct["body_" + name] = b"\x07" + f[4:6] + b"\x00" + f[28:-4]
    ionutc = struct.pack("<8dII2d", *([1e-8] * 8), 1761, 405504, 1e-9, 1e-15) + bytes(20)
    direct["body_ionutc"] = b"\x07" + struct.pack("<H", 8) + b"\x00" + ionutc
    sat = struct.pack("<II6d", 0, 5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0) + bytes(16)
    direct["body_satxyz2"] = b"\x07" + struct.pack("<H", 1451) + b"\x00" + struct.pack("<I", 2) + sat + sat
    write("novatel", {**stream, **direct})

    with open(os.path.join(SHARED, "nmea", "gpsd_ublox-zed-f9p-nmea.log"), "rb") as f:
        lines = [l for l in f.read().split(b"\n") if l.startswith(b"$")]
    with open(os.path.join(SHARED, "nmea", "pynmeagps_pygpsdata-nmea4.log"), "rb") as f:
        other = [l for l in f.read().split(b"\n") if l.startswith(b"$") or l.startswith(b"!")]
    nmea = {
        "f9p_cycle": b"\x00" + b"\n".join(lines[:20]) + b"\n",
        "f9p_cycle_buffer": b"\x01" + b"\n".join(lines[20:40]) + b"\n",
        "sentence_types": b"\x00" + b"\n".join(other[:30]) + b"\n",
        "published": b"\x00$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
                     b"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n"
                     b"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n"
                     b"$GPGLL,4916.45,N,12311.12,W,225444,A*31\r\n" + gsv,
    }
    # a GSV set announced with 99 sentences and continued past the ninth
    endless = b""
    for n in range(1, 16):
        body = b"GPGSV,99,%d,60,01,40,083,46,02,17,308,41,03,07,344,39,04,22,228,45" % n
        x = 0
        for c in body:
            x ^= c
        endless += b"$" + body + b"*%02X\r\n" % x
    nmea["gsv_set_without_end"] = b"\x00" + endless
    # GSA and GRS sentences of about 80 bytes whose hexadecimal fields hold 16 digits and more
    wide = b""
    for body in (b"GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,1.0,1.0,1.0,FFFFFFFFFFFFFFFF",
                 b"GPGRS,183000.00,1,0.1,-0.2,0.3,,,,,,,,,,FFFFFFFFFFFFFFFF,-FFFFFFFFFFFFFFFFF",
                 b"GNGSA,A,3,9999999999999999,01,,,,,,,,,,,1.0,1.0,1.0,7FFFFFFFFFFFFFFF"):
        x = 0
        for c in body:
            x ^= c
        wide += b"$" + body + b"*%02X\r\n" % x
    nmea["sixteen_digits"] = b"\x00" + wide
    write("nmea", nmea)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
