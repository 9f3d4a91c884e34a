"""TRIVE correction messages (RTCM 3 messages 4055/4060) and their content from real products:
orbit and clock = precise orbit and clock minus the broadcast ephemeris, slant ionosphere at the 32
grid nodes from the broadcast model, zenith delays at the nodes from a troposphere model."""
import math
from dataclasses import dataclass, field

import numpy as np

from . import atmosphere, broadcast, geodesy, gpstime, rinex_nav, rtcm3

TECU_TO_L1_M = 0.1623724475119947   # metres of L1 delay per TEC unit

# Latitude and longitude (degrees) of the grid nodes; entry k is node id k+1.
GRID = [
    (34.0, 125.0), (34.0, 126.0), (34.0, 127.0), (34.0, 128.0), (34.0, 129.0), (35.0, 125.0), (35.0, 126.0),
    (35.0, 127.0), (35.0, 128.0), (35.0, 129.0), (35.0, 130.0), (36.0, 126.0), (36.0, 127.0), (36.0, 128.0),
    (36.0, 129.0), (36.0, 130.0), (37.0, 125.0), (37.0, 126.0), (37.0, 127.0), (37.0, 128.0), (37.0, 129.0),
    (37.0, 130.0), (38.0, 126.0), (38.0, 127.0), (38.0, 128.0), (38.0, 129.0), (38.0, 130.0), (38.5, 129.0),
    (38.0, 124.7), (33.1, 126.3), (37.5, 130.8), (37.2, 131.9)]
GRID_CENTRE = (36.0, 128.0)

SUB_ORBIT, SUB_CLOCK, SUB_ORBIT_CLOCK, SUB_BIAS, SUB_IONO, SUB_TROP, SUB_QUALITY = range(7)
MAX_PAYLOAD_BITS = 1023 * 8


@dataclass
class Bias:
    sig_id: int
    code: float = 0.0    # m
    phase: float = 0.0   # m


@dataclass
class SatCorrection:
    prn: int
    iode: int = 0
    radial: float = 0.0   # m
    along: float = 0.0    # m
    cross: float = 0.0    # m
    iodc: int = 0
    c0: float = 0.0       # m
    c1: float = 0.0       # m/s
    c2: float = 0.0       # m/s^2
    biases: list = field(default_factory=list)
    stec: dict = field(default_factory=dict)   # node id -> slant L1 delay (m)
    quality: tuple = (0.010, 0.020)


@dataclass
class Epoch:
    tow: int                      # s of week
    interval: int = 1             # s
    iod: int = 0
    sats: list = field(default_factory=list)
    trop: list = field(default_factory=list)   # per node (zhd m, zwd m)


# ---- message encoder ---------------------------------------------------------------------------------

def _header(msg, subtype, epoch, srv_id):
    w = rtcm3.BitWriter()
    w.put(msg, 12)
    if msg == 4055:
        w.put(srv_id, 4)
    w.put(subtype, 4).put_unsigned(epoch.tow, 20, "epoch").put(epoch.interval, 4).put(epoch.iod, 4)
    return w


def _orbit_block(w, s):
    w.put(s.prn, 6).put(s.iode, 8)
    w.put_signed(round(s.radial / 0.0001), 22, "radial")
    w.put_signed(round(s.along / 0.0004), 20, "along")
    w.put_signed(round(s.cross / 0.0004), 20, "cross")


def _clock_block(w, s, with_rates):
    w.put(s.iodc, 10).put_signed(round(s.c0 / 0.0001), 22, "c0")
    if with_rates:
        w.put_signed(round(s.c1 / 0.000001), 21, "c1").put_signed(round(s.c2 / 0.00000002), 27, "c2")


def _sat_block(subtype, s):
    w = rtcm3.BitWriter()
    if subtype == SUB_ORBIT:
        _orbit_block(w, s)
    elif subtype == SUB_CLOCK:
        w.put(s.prn, 6)
        _clock_block(w, s, True)
    elif subtype == SUB_ORBIT_CLOCK:
        _orbit_block(w, s)
        _clock_block(w, s, False)
    elif subtype == SUB_BIAS:
        w.put(s.prn, 6).put(len(s.biases), 2)
        for b in s.biases:
            w.put(b.sig_id, 6).put_signed(round(b.code / 0.01), 14, "code bias")
            w.put_signed(round(b.phase / 0.01), 16, "phase bias")
    elif subtype == SUB_IONO:
        w.put(s.prn, 6).put(len(s.stec), 6)
        for node in sorted(s.stec):
            w.put(node, 6).put_unsigned(round(s.stec[node] / TECU_TO_L1_M / 0.01), 16, "slant TEC")
    return w


def _append(w, block):
    w.put(block.value, block.nbits)


def encode_messages(epoch, msg=4055, srv_id=1, subtypes=(0, 1, 2, 3, 4, 5, 6)):
    """Message payloads of one epoch, subtype 0 first; satellite subtypes are split over several
    messages when one frame would not hold them."""
    out = []
    for subtype in subtypes:
        if subtype in (SUB_ORBIT, SUB_CLOCK, SUB_ORBIT_CLOCK, SUB_BIAS, SUB_IONO):
            w = _header(msg, subtype, epoch, srv_id)
            header_bits, sent = w.nbits, 0
            for s in epoch.sats:
                block = _sat_block(subtype, s)
                if w.nbits + block.nbits > MAX_PAYLOAD_BITS:
                    out.append(w.to_bytes())
                    sent += 1
                    w = _header(msg, subtype, epoch, srv_id)
                _append(w, block)
            if w.nbits > header_bits or sent == 0:
                out.append(w.to_bytes())
        elif subtype == SUB_TROP:
            w = _header(msg, subtype, epoch, srv_id)
            for node in range(1, 33):
                zhd, zwd = epoch.trop[node - 1] if epoch.trop else (0.0, 0.0)
                w.put(node, 6).put_signed(round(zhd / 0.001), 16, "zhd").put_signed(round(zwd / 0.001), 14, "zwd")
            out.append(w.to_bytes())
        elif subtype == SUB_QUALITY:
            w = _header(msg, subtype, epoch, srv_id)
            mask = 0
            for s in epoch.sats:
                mask |= 1 << (64 - s.prn)
            w.put(mask, 64).put(0, 7).put(1, 1)
            for s in sorted(epoch.sats, key=lambda s: s.prn):
                w.put_unsigned(round(s.quality[0] / 0.001), 8, "quality")
                w.put_unsigned(round(s.quality[1] / 0.001), 8, "quality")
            out.append(w.to_bytes())
        else:
            raise ValueError("subtype %d is not generated" % subtype)
    return out


def encode_frames(epoch, **kw):
    return b"".join(rtcm3.frame(p) for p in encode_messages(epoch, **kw))


# ---- a small decoder of the same layout (for the generator's own checks) ---------------------------

def decode_message(payload):
    """(header dict, list of per-satellite dicts or node list) of one payload."""
    r = rtcm3.BitReader(payload)
    h = {"msg": r.get(12)}
    h["srv"] = r.get(4) if h["msg"] == 4055 else None
    h["subtype"], h["epoch"], h["interval"], h["iod"] = r.get(4), r.get(20), r.get(4), r.get(4)
    total = len(payload) * 8
    items = []
    st = h["subtype"]
    if st in (0, 1, 2):
        size = (76, 86, 108)[st]
        while r.pos + size <= total:
            d = {"prn": r.get(6)}
            if st in (0, 2):
                d.update(iode=r.get(8), radial=r.get_signed(22) * 0.0001, along=r.get_signed(20) * 0.0004,
                         cross=r.get_signed(20) * 0.0004)
            if st in (1, 2):
                d.update(iodc=r.get(10), c0=r.get_signed(22) * 0.0001)
            if st == 1:
                d.update(c1=r.get_signed(21) * 1e-6, c2=r.get_signed(27) * 2e-8)
            items.append(d)
    elif st == 3:
        while r.pos + 42 <= total:
            d = {"prn": r.get(6), "biases": []}
            for _ in range(r.get(2)):
                d["biases"].append((r.get(6), r.get_signed(14) * 0.01, r.get_signed(16) * 0.01))
            items.append(d)
    elif st == 4:
        while total > r.pos + 38:
            d = {"prn": r.get(6), "stec": {}}
            for _ in range(r.get(6)):
                node = r.get(6)
                d["stec"][node] = r.get(16) * 0.01 * TECU_TO_L1_M
            items.append(d)
    elif st == 5:
        for _ in range(32):
            items.append((r.get(6), r.get_signed(16) * 0.001, r.get_signed(14) * 0.001))
    return h, items


# ---- content from real products --------------------------------------------------------------------

def rac(brdc_pos, brdc_vel, precise_pos):
    """Radial, along-track and cross-track components (m) of broadcast minus precise position, in
    the frame the service applies them in: along = velocity direction, cross = r x v, radial =
    along x cross."""
    ea = brdc_vel / np.linalg.norm(brdc_vel)
    h = np.cross(brdc_pos, brdc_vel)
    ec = h / np.linalg.norm(h)
    er = np.cross(ea, ec)
    d = brdc_pos - precise_pos
    return float(d @ er), float(d @ ea), float(d @ ec)


class CorrectionSource:
    """Builds TRIVE epochs for GPS time t from a broadcast navigation file and a precise orbit. Without
    a precise orbit (precise=None) the broadcast orbit and clock count as exact: zero orbit and clock
    corrections, available wherever the navigation file has ephemerides (for long runs)."""

    def __init__(self, nav, precise, elevation_mask_deg=-10.0, ephemeris_lag=10.0):
        self.nav = nav
        self.precise = precise
        self.mask = math.radians(elevation_mask_deg)
        self.lag = ephemeris_lag
        self.centre = geodesy.llh_to_ecef(GRID_CENTRE[0], GRID_CENTRE[1], 0.0)
        self.nodes = [geodesy.llh_to_ecef(lat, lon, 0.0) for lat, lon in GRID]
        self.trop = [atmosphere.saastamoinen_zenith(lat, 0.0) for lat, _ in GRID]

    def covers(self, t):
        if self.precise is not None:
            return self.precise.covers(t)
        return any(abs(t - e.toe_abs) <= 7200 for e in self.nav.ephemerides)

    def satellite(self, prn, t):
        eph = rinex_nav.select(self.nav.ephemerides, prn, t, self.lag)
        if eph is None:
            return None
        pb = broadcast.position(eph, t)
        if self.precise is None:
            pp, pc = pb, broadcast.clock(eph, t)
        else:
            pp = self.precise.position(prn, t)
            pc = self.precise.clock(prn, t)
            if pp is None or pc is None:
                return None
        el, _ = geodesy.elevation_azimuth(self.centre, pb)
        if el < self.mask:
            return None
        radial, along, cross = rac(pb, broadcast.velocity(eph, t), pp)
        c0 = (pc - broadcast.clock(eph, t)) * broadcast.LIGHT_SPEED
        s = SatCorrection(prn=prn, iode=eph.iode, radial=radial, along=along, cross=cross, iodc=eph.iodc,
                          c0=c0, biases=[Bias(0), Bias(11)])
        _, tow = gpstime.week_tow(t)
        for node, (lat, lon) in enumerate(GRID, start=1):
            e, a = geodesy.elevation_azimuth(self.nodes[node - 1], pb)
            s.stec[node] = atmosphere.klobuchar(self.nav.ion_alpha, self.nav.ion_beta, lat, lon, e, a, tow)
        return s

    def epoch(self, t):
        """The TRIVE epoch of whole second t (s since the GPS epoch); None outside the products."""
        if not self.covers(t):
            return None
        _, tow = gpstime.week_tow(t)
        ep = Epoch(tow=int(round(tow)), trop=list(self.trop))
        for prn in range(1, 33):
            s = self.satellite(prn, t)
            if s is not None:
                ep.sats.append(s)
        return ep

    def frames(self, t, **kw):
        ep = self.epoch(t)
        return b"" if ep is None else encode_frames(ep, **kw)
