"""NovAtel OEM binary frames: BESTPOSB and GPSEPHEMB with the receiver's 32-bit CRC."""
import struct

SYNC = b"\xaa\x44\x12"
HEADER_LENGTH = 28
BESTPOS_ID = 42
GPSEPHEM_ID = 7
FINESTEERING = 180


def _crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_TABLE = _crc_table()


def crc32(data):
    """The receiver's CRC: reflected polynomial 0xEDB88320, initial value 0, no final inversion."""
    crc = 0
    for byte in data:
        crc = (crc >> 8) ^ _TABLE[(crc ^ byte) & 0xFF]
    return crc


def frame(msg_id, week, tow, body, sequence=0):
    header = SYNC + struct.pack("<BHBBHHBBHIIHH", HEADER_LENGTH, msg_id, 0, 0x20, len(body), sequence, 0,
                                FINESTEERING, week, int(round(tow * 1000)), 0, 0, 0)
    data = header + body
    return data + struct.pack("<I", crc32(data))


def bestpos(week, tow, lat_deg, lon_deg, height_msl, undulation, sats=10):
    """Solution computed, single point; height above mean sea level with the undulation beside it."""
    body = struct.pack("<IIdddfIfff4sffBBBBBBBB", 0, 16, lat_deg, lon_deg, height_msl, undulation, 61,
                       0.5, 0.5, 0.8, b"0\0\0\0", 0.0, 0.0, sats, sats, sats, sats, 0, 0, 0, 1)
    return frame(BESTPOS_ID, week, tow, body)


def gpsephem(week, tow, eph):
    n = (3.986005e14 / eph.sqrta ** 6) ** 0.5 + eph.deltan
    _, toe_week_seconds = eph.week, eph.toe
    body = struct.pack("<IdIIIII" + "d" * 16 + "I" + "d" * 5 + "Idd",
                       eph.prn, eph.ttr_abs % 604800, eph.health, eph.iode, eph.iode, eph.week, eph.week,
                       toe_week_seconds, eph.sqrta ** 2, eph.deltan, eph.m0, eph.e, eph.omega, eph.cuc, eph.cus,
                       eph.crc, eph.crs, eph.cic, eph.cis, eph.i0, eph.idot, eph.omega0, eph.omegadot, eph.iodc,
                       eph.toc, eph.tgd, eph.af0, eph.af1, eph.af2, 0, n, eph.ura ** 2)
    assert len(body) == 224, len(body)
    return frame(GPSEPHEM_ID, week, tow, body)
