"""GPS L1 C/A navigation message encoder: subframes 1-3 of an ephemeris as ten 30-bit words with
parity (data bits upright, as a receiver hands them out after removing the inversion)."""
import math

from . import gpstime

PREAMBLE = 0x8B
URA_LIMITS = [2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24.0, 48.0, 96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0,
              6144.0]

# Data bits (1..24) entering each parity bit D25..D30, and which of D29*/D30* of the previous word.
_PARITY = [
    (29, (1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23)),
    (30, (2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24)),
    (29, (1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22)),
    (30, (2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23)),
    (30, (1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24)),
    (29, (3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24)),
]


def parity(data24, d29, d30):
    """The six parity bits of a word of 24 data bits given the last two bits of the previous word."""
    out = 0
    for prev, bits in _PARITY:
        p = d29 if prev == 29 else d30
        for b in bits:
            p ^= (data24 >> (24 - b)) & 1
        out = (out << 1) | p
    return out


def check_word(word30, d29, d30):
    return parity((word30 >> 6) & 0xFFFFFF, d29, d30) == (word30 & 0x3F)


class _Subframe:
    """300-bit subframe addressed by the bit numbers 1..300 of IS-GPS-200."""

    def __init__(self):
        self.data = [0] * 10   # 24 data bits per word

    def put(self, first_bit, width, value):
        value &= (1 << width) - 1
        for k in range(width):
            pos = first_bit - 1 + k
            word, bit = divmod(pos, 30)
            if bit >= 24:
                raise ValueError("field over a parity bit")
            if (value >> (width - 1 - k)) & 1:
                self.data[word] |= 1 << (23 - bit)

    def words(self):
        """Ten 30-bit words with parity; words 2 and 10 end with two zero bits (bits 23-24 solved)."""
        out = []
        d29 = d30 = 0
        for w, d in enumerate(self.data):
            if w in (1, 9):
                for t in range(4):
                    cand = (d & ~0x3) | t
                    p = parity(cand, d29, d30)
                    if p & 0x3 == 0:
                        d = cand
                        break
            p = parity(d, d29, d30)
            word = (d << 6) | p
            out.append(word)
            d29, d30 = (word >> 1) & 1, word & 1
        return out


def _scaled(value, scale_log2, semicircles=False):
    if semicircles:
        value /= math.pi
    return int(round(value / 2.0 ** scale_log2))


def _ura_index(ura):
    for k, limit in enumerate(URA_LIMITS):
        if ura <= limit:
            return k
    return 15


def _tlm_how(sf, subframe_id, tow_count):
    sf.put(1, 8, PREAMBLE)
    sf.put(31, 17, tow_count)
    sf.put(50, 3, subframe_id)


FRAME_SECONDS = 30     # one frame of five subframes
SUBFRAME_SECONDS = 6


def frame_start(t):
    """Start (s since the GPS epoch) of the last frame whose subframes 1-3 were complete by time t.
    Frames start at whole multiples of 30 s, so every week starts a frame."""
    return math.floor((t - 3 * SUBFRAME_SECONDS) / FRAME_SECONDS) * FRAME_SECONDS


def encode(eph, t):
    """Subframes 1, 2 and 3 of eph as a satellite sends them in the last frame complete by time t (s
    since the GPS epoch): three lists of ten 30-bit words. The HOW of each subframe counts the start of
    the next subframe; subframe 1 carries the week of transmission (IS-GPS-200), which differs from
    the week of toe when an ephemeris of the next week is sent before the week end."""
    start = frame_start(t)
    week, tow = gpstime.week_tow(start)
    count = int(tow) // SUBFRAME_SECONDS + 1   # at most 100796: the counts of a frame never wrap
    frames = []

    sf = _Subframe()
    _tlm_how(sf, 1, count)
    sf.put(61, 10, week % 1024)
    sf.put(71, 2, eph.l2codes)
    sf.put(73, 4, _ura_index(eph.ura))
    sf.put(77, 6, eph.health)
    sf.put(83, 2, eph.iodc >> 8)
    sf.put(91, 1, eph.l2pflag)
    sf.put(197, 8, _scaled(eph.tgd, -31))
    sf.put(211, 8, eph.iodc & 0xFF)
    sf.put(219, 16, int(round(eph.toc / 16.0)))
    sf.put(241, 8, _scaled(eph.af2, -55))
    sf.put(249, 16, _scaled(eph.af1, -43))
    sf.put(271, 22, _scaled(eph.af0, -31))
    frames.append(sf.words())

    sf = _Subframe()
    _tlm_how(sf, 2, count + 1)
    m0 = _scaled(eph.m0, -31, True)
    e = int(round(eph.e / 2.0 ** -33))
    sqrta = int(round(eph.sqrta / 2.0 ** -19))
    sf.put(61, 8, eph.iode)
    sf.put(69, 16, _scaled(eph.crs, -5))
    sf.put(91, 16, _scaled(eph.deltan, -43, True))
    sf.put(107, 8, m0 >> 24)
    sf.put(121, 24, m0)
    sf.put(151, 16, _scaled(eph.cuc, -29))
    sf.put(167, 8, e >> 24)
    sf.put(181, 24, e)
    sf.put(211, 16, _scaled(eph.cus, -29))
    sf.put(227, 8, sqrta >> 24)
    sf.put(241, 24, sqrta)
    sf.put(271, 16, int(round(eph.toe / 16.0)))
    sf.put(287, 1, 1 if eph.fit > 4 else 0)
    frames.append(sf.words())

    sf = _Subframe()
    _tlm_how(sf, 3, count + 2)
    om0 = _scaled(eph.omega0, -31, True)
    i0 = _scaled(eph.i0, -31, True)
    w = _scaled(eph.omega, -31, True)
    sf.put(61, 16, _scaled(eph.cic, -29))
    sf.put(77, 8, om0 >> 24)
    sf.put(91, 24, om0)
    sf.put(121, 16, _scaled(eph.cis, -29))
    sf.put(137, 8, i0 >> 24)
    sf.put(151, 24, i0)
    sf.put(181, 16, _scaled(eph.crc, -5))
    sf.put(197, 8, w >> 24)
    sf.put(211, 24, w)
    sf.put(241, 24, _scaled(eph.omegadot, -43, True))
    sf.put(271, 8, eph.iode)
    sf.put(279, 14, _scaled(eph.idot, -43, True))
    frames.append(sf.words())
    return frames
