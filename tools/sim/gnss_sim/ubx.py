"""u-blox UBX frames: NAV-TIMEGPS, NAV-POSECEF, NAV-HPPOSECEF and RXM-SFRBX."""
import struct


def checksum(body):
    a = b = 0
    for byte in body:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    return bytes((a, b))


def frame(cls, msg_id, payload):
    body = struct.pack("<BBH", cls, msg_id, len(payload)) + payload
    return b"\xb5\x62" + body + checksum(body)


def nav_timegps(week, tow, leap=18):
    itow = int(round(tow * 1000))
    ftow = int(round((tow * 1000 - itow) * 1e6))
    return frame(0x01, 0x20, struct.pack("<IihbBI", itow, ftow, week, leap, 0x07, 20))


def nav_posecef(tow, xyz, acc_m=0.5):
    cm = [int(round(v * 100)) for v in xyz]
    return frame(0x01, 0x01, struct.pack("<IiiiI", int(round(tow * 1000)), cm[0], cm[1], cm[2],
                                         int(round(acc_m * 100))))


def nav_hpposecef(tow, xyz, acc_m=0.02):
    """Position in cm plus a 0.1 mm part, valid (flags 0)."""
    tenths = [int(round(v * 10000)) for v in xyz]
    cm = [int(v / 100) for v in tenths]  # toward zero, so that the 0.1 mm part keeps the sign
    hp = [t - c * 100 for t, c in zip(tenths, cm)]
    payload = struct.pack("<B3xIiiibbbBI", 0, int(round(tow * 1000)), cm[0], cm[1], cm[2], hp[0], hp[1], hp[2], 0,
                          int(round(acc_m * 10000)))
    return frame(0x01, 0x13, payload)


def rxm_sfrbx(prn, words, channel=0):
    """One GPS L1 C/A subframe: ten words, the 30 bits of each in bits 29..0."""
    payload = struct.pack("<BBBBBBBB", 0, prn, 0, 0, len(words), channel, 2, 0)
    payload += b"".join(struct.pack("<I", w & 0x3FFFFFFF) for w in words)
    return frame(0x02, 0x13, payload)
