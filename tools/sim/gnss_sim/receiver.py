"""Receiver output for a fixed antenna: u-blox UBX or NovAtel binary frames, one epoch per second,
with the ephemerides of the visible satellites from a broadcast navigation file."""
import copy
import math

from . import broadcast, geodesy, gpstime, inject, lnav, novatel, rinex_nav, ubx

DEFAULT_POSITION = (-3027298.428, 4103289.187, 3818547.016)


class ReceiverSource:
    """Frames of each epoch. Ephemerides of the satellites above the horizon are sent at the first
    epoch, every `ephemeris_period` s, and as soon as a satellite's ephemeris changes."""

    def __init__(self, nav, kind="ublox", position=DEFAULT_POSITION, ephemeris_period=30, undulation=23.0,
                 faults=None, injections=()):
        if kind not in ("ublox", "novatel"):
            raise ValueError("receiver kind must be ublox or novatel")
        self.nav = nav
        self.kind = kind
        self.position = tuple(float(v) for v in position)
        self.period = ephemeris_period
        self.undulation = undulation
        self.llh = geodesy.ecef_to_llh(self.position)
        # Faulty frames by epoch index from the start (see parse_fault): {index: [(kind, value)]}.
        self.faults = faults or {}
        # Crafted frames and pauses (gnss_sim.inject), by the order given.
        self.injections = list(injections)
        for i in self.injections:
            if not inject.receives(kind, i):
                raise ValueError("a %s receiver sends no %s frame" % (kind, i.frame))
        self.epoch_index = 0
        self.reset()

    def reset(self):
        """Forgets what was sent (a new connection gets every ephemeris again)."""
        self.sent = {}          # prn -> (iode, iodc)
        self.last_full = None

    def visible(self, t):
        out = []
        for prn in range(1, 33):
            eph = rinex_nav.select(self.nav.ephemerides, prn, t)
            if eph is None:
                continue
            el, _ = geodesy.elevation_azimuth(self.position, broadcast.position(eph, t))
            if el > 0.0:
                out.append(eph)
        return out

    def ephemerides_due(self, t):
        full = self.last_full is None or t - self.last_full >= self.period
        if full:
            self.last_full = t
        due = []
        for eph in self.visible(t):
            key = (eph.iode, eph.iodc)
            if full or self.sent.get(eph.prn) != key:
                self.sent[eph.prn] = key
                due.append(eph)
        return due

    def frames(self, t):
        """The bytes of the epoch at whole second t (s since the GPS epoch); none while paused."""
        index = self.epoch_index
        self.epoch_index += 1
        if any(i.pausing(index) for i in self.injections):
            return b""
        week, tow = gpstime.week_tow(t)
        out = []
        due = self.ephemerides_due(t)
        faults = self.faults.get(index, [])
        repeats = 1 + sum(value for kind, value in faults if kind == "repeat-position")
        injected = [i for i in self.injections if i.frame != inject.PAUSE and i.due(index)]
        visible = self.visible(t) if self.kind == "novatel" else []
        sats = len(visible)

        def crafted(i, k=0):
            return inject.receiver_frame(i, self.kind, t, self.position, self.llh, self.undulation, sats, k)

        def own(frame, default):
            """The epoch's frame of this kind: the crafted one that replaces it, or its own."""
            replaced = [crafted(i)[0] for i in injected if i.replace and i.frame == frame]
            return replaced[-1] if replaced else default

        if self.kind == "ublox":
            out.append(own("timegps", ubx.nav_timegps(week, tow)))
            out.extend([own("posecef", ubx.nav_posecef(tow, self.position))] * repeats)
            for channel, eph in enumerate(due):
                for words in lnav.encode(eph, t):
                    out.append(ubx.rxm_sfrbx(eph.prn, words, channel))
        else:
            lat, lon, h = self.llh
            out.extend([own("bestpos", novatel.bestpos(week, tow, lat, lon, h - self.undulation, self.undulation,
                                                       sats))] * repeats)
            for eph in due:
                out.append(novatel.gpsephem(week, tow, eph))
            for kind, value in faults:
                if kind in ("ephemeris-week", "ephemeris-toe") and visible:
                    # A valid frame of a visible satellite's ephemeris, dated far from the receiver's time.
                    eph = copy.copy(visible[0])
                    if kind == "ephemeris-week":
                        eph.week += int(value)
                    else:
                        eph.toe = float(value)
                    out.append(novatel.gpsephem(week, tow, eph))
        for kind, value in faults:
            if kind == "bad-nmea":
                out.append(BAD_NMEA * value)
            elif kind == "nmea-16-digit":
                out.append((nmea_sentence(GSA_16_DIGITS) + nmea_sentence(GRS_16_DIGITS)) * value)
        for i in injected:
            if not i.replace:
                out.append(i.sequence(lambda k, i=i: crafted(i, k)[0], crafted(i)[1]))
        return b"".join(out)


def parse_position(text):
    parts = [float(v) for v in text.replace(",", " ").split()]
    if len(parts) != 3 or not all(math.isfinite(v) for v in parts):
        raise ValueError("position needs three ECEF coordinates in metres: X,Y,Z")
    return tuple(parts)


def nmea_sentence(body):
    """"$" body "*" its XOR checksum (two upper-case digits) CR LF."""
    x = 0
    for c in body.encode("ascii"):
        x ^= c
    return b"$%s*%02X\r\n" % (body.encode("ascii"), x)


# An NMEA sentence whose checksum is wrong (the XOR of GPGGA is 0x56).
BAD_NMEA = b"$GPGGA*00\r\n"
# A GSA and a GRS sentence with valid checksums whose hexadecimal fields (system and signal id) hold
# 16 digits, beyond what a 64-bit signed number holds.
GSA_16_DIGITS = "GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,1.0,1.0,1.0,FFFFFFFFFFFFFFFF"
GRS_16_DIGITS = "GPGRS,183000.00,1,0.1,-0.2,0.3,,,,,,,,,,FFFFFFFFFFFFFFFF,FFFFFFFFFFFFFFFF"

FAULT_KINDS = ("repeat-position", "ephemeris-week", "ephemeris-toe", "bad-nmea", "nmea-16-digit")


def parse_fault(text, faults):
    """EPOCH,KIND,VALUE into faults ({epoch index: [(kind, value)]}): repeat-position,N sends the
    epoch's position frame N more times; ephemeris-week,W (NovAtel) one GPSEPHEMB of a visible
    satellite with its week moved by W; ephemeris-toe,T (NovAtel) one with the toe T s; bad-nmea,N
    N NMEA sentences with a wrong checksum after the epoch's frames; nmea-16-digit,N N times a GSA and
    a GRS sentence whose hexadecimal fields hold 16 digits."""
    parts = text.split(",")
    if len(parts) != 3 or parts[1] not in FAULT_KINDS:
        raise ValueError("a fault is EPOCH,KIND,VALUE with KIND one of " + ", ".join(FAULT_KINDS))
    epoch = int(parts[0])
    value = int(parts[2]) if parts[1] != "ephemeris-toe" else float(parts[2])
    faults.setdefault(epoch, []).append((parts[1], value))
    return faults
