"""Reader of RINEX 2 GPS navigation files: header ionosphere parameters and ephemeris records."""
import dataclasses
import math
from dataclasses import dataclass, field

from . import gpstime

OMEGA_E = 7.2921151467e-5   # rad/s, the earth's rotation rate of the broadcast orbit


@dataclass
class Ephemeris:
    """One broadcast ephemeris. Angles in radians, times in seconds of the GPS week of `week`."""
    prn: int
    toc_abs: float      # s since the GPS epoch, clock reference time
    af0: float          # s
    af1: float          # s/s
    af2: float          # s/s^2
    iode: int
    crs: float          # m
    deltan: float       # rad/s
    m0: float           # rad
    cuc: float          # rad
    e: float
    cus: float          # rad
    sqrta: float        # m^0.5
    toe: float          # s of week
    cic: float          # rad
    omega0: float       # rad
    cis: float          # rad
    i0: float           # rad
    crc: float          # m
    omega: float        # rad
    omegadot: float     # rad/s
    idot: float         # rad/s
    l2codes: int
    week: int           # GPS week (continuous) of toe
    l2pflag: int
    ura: float          # m
    health: int
    tgd: float          # s
    iodc: int
    ttr_abs: float      # s since the GPS epoch, transmission time of the message
    fit: float          # h (0 = 4 h)

    @property
    def toe_abs(self):
        return gpstime.from_week_tow(self.week, self.toe)

    @property
    def toc(self):
        return gpstime.week_tow(self.toc_abs)[1]


@dataclass
class NavFile:
    ion_alpha: list = field(default_factory=lambda: [0.0] * 4)
    ion_beta: list = field(default_factory=lambda: [0.0] * 4)
    ephemerides: list = field(default_factory=list)


def _number(text):
    text = text.strip().replace("D", "E").replace("d", "e")
    return float(text) if text else 0.0


def _fields(line, first, count):
    return [_number(line[first + 19 * k:first + 19 * (k + 1)]) for k in range(count)]


def read(path):
    """Reads a RINEX 2 GPS navigation file. Raises ValueError on a malformed record."""
    nav = NavFile()
    with open(path, "r", encoding="ascii", errors="replace") as f:
        lines = f.read().splitlines()
    k = 0
    while k < len(lines):
        line = lines[k]
        label = line[60:].strip()
        k += 1
        if label == "ION ALPHA":
            nav.ion_alpha = [_number(line[2 + 12 * j:14 + 12 * j]) for j in range(4)]
        elif label == "ION BETA":
            nav.ion_beta = [_number(line[2 + 12 * j:14 + 12 * j]) for j in range(4)]
        elif label == "END OF HEADER":
            break
    while k + 8 <= len(lines):
        block = lines[k:k + 8]
        k += 8
        head = block[0]
        if not head.strip():
            continue
        prn = int(head[0:2])
        yy = int(head[3:5])
        year = yy + (2000 if yy < 80 else 1900)
        toc_abs = gpstime.from_calendar(year, int(head[6:8]), int(head[9:11]), int(head[12:14]),
                                        int(head[15:17]), float(head[17:22]))
        af = _fields(head, 22, 3)
        o = [_fields(block[j].ljust(80), 3, 4) for j in range(1, 8)]
        week = int(o[4][2])
        toe = o[2][0]
        ttr = o[6][0]
        ttr_abs = gpstime.from_week_tow(week, ttr)
        # A transmission time given as seconds of the previous week shows as far after toe.
        if ttr - toe > 302400:
            ttr_abs -= gpstime.WEEK_SECONDS
        nav.ephemerides.append(Ephemeris(
            prn=prn, toc_abs=toc_abs, af0=af[0], af1=af[1], af2=af[2],
            iode=int(o[0][0]), crs=o[0][1], deltan=o[0][2], m0=o[0][3],
            cuc=o[1][0], e=o[1][1], cus=o[1][2], sqrta=o[1][3],
            toe=toe, cic=o[2][1], omega0=o[2][2], cis=o[2][3],
            i0=o[3][0], crc=o[3][1], omega=o[3][2], omegadot=o[3][3],
            idot=o[4][0], l2codes=int(o[4][1]), week=week, l2pflag=int(o[4][3]),
            ura=o[5][0], health=int(o[5][1]), tgd=o[5][2], iodc=int(o[5][3]),
            ttr_abs=ttr_abs, fit=o[6][1]))
    return nav


def shifted(nav, seconds):
    """A copy of nav with every ephemeris moved by `seconds` of GPS time (a multiple of 16 s, the
    resolution of toe and toc), e.g. to put a GPS week end inside the products: each satellite has the
    same position and clock in ECEF at the moved times. OMEGA0 is the node's longitude at the start of
    the week of toe, so it takes the earth's rotation over the change of toe within its week; it is
    kept at the broadcast resolution (2^-31 semicircles), so that a receiver decodes the value the
    simulators compute with."""
    if seconds % 16 != 0:
        raise ValueError("a time shift must be a multiple of 16 s (the toe and toc resolution)")
    out = NavFile(ion_alpha=list(nav.ion_alpha), ion_beta=list(nav.ion_beta))
    for e in nav.ephemerides:
        week, toe = gpstime.week_tow(e.toe_abs + seconds)
        omega0 = math.remainder(e.omega0 + OMEGA_E * (toe - e.toe), 2 * math.pi)
        omega0 = round(omega0 / math.pi * 2.0 ** 31) * 2.0 ** -31 * math.pi
        out.ephemerides.append(dataclasses.replace(e, toc_abs=e.toc_abs + seconds, ttr_abs=e.ttr_abs + seconds,
                                                   week=week, toe=toe, omega0=omega0))
    return out


def select(ephemerides, prn, t, lag=0.0):
    """The ephemeris of prn a receiver holds at time t (s since the GPS epoch): the latest one
    transmitted by t - lag whose toe lies within 2 h; None when there is none or it is unhealthy."""
    best = None
    for e in ephemerides:
        if e.prn != prn or e.ttr_abs > t - lag or abs(t - e.toe_abs) > 7200:
            continue
        if best is None or e.ttr_abs > best.ttr_abs or (e.ttr_abs == best.ttr_abs and e.toe > best.toe):
            best = e
    if best is None or best.health != 0:
        return None
    return best
