"""Crafted frames injected into the simulators' streams: CRC-valid NAV-POSECEF, NAV-HPPOSECEF,
NAV-TIMEGPS (u-blox), BESTPOSB (NovAtel) or a TRIVE epoch (VRX link), dated as chosen, once or every N
epochs, one or K copies.

An injection is written "FRAME[,KEY=VALUE...]" with FRAME one of FRAMES and the keys:
  at=N        first epoch index (epochs counted from the first connection, whatever connections
              come after it; default 0)
  every=N     again every N epochs (default 0: once)
  repeat=K    copies of the frame (default 1)
  dt=S        seconds added to the epoch's GPS time (default 0; a TRIVE epoch: whole seconds)
  week=W      the frame's week, whatever its time (NAV-TIMEGPS, BESTPOSB)
  dweek=N     weeks added to the frame's week (NAV-TIMEGPS, BESTPOSB)
  alternate=1 each copy followed by the epoch's own frame of that kind (t, t + dt, t, ...)
  replace=1   the frame takes the place of the epoch's own frame of that kind (NAV-TIMEGPS,
              NAV-POSECEF, BESTPOSB) instead of following the epoch's frames
  step=S      copy k of the K is dated k x S seconds further on (a burst of frames that step on
              from each other; a TRIVE epoch: whole seconds)
  epoch=N     a TRIVE epoch (or message) whose 20-bit epoch field holds N (0..1048575), whatever
              its time
Injected frames follow every frame of their epoch, in the order the injections were given.

"pause,at=N,epochs=M" (keys at, every, epochs) is a receiver that sends nothing for M epochs from
epoch N on (again every N epochs with every=N); its stream goes on at the real time after it.

On the VRX link besides "trive" (the whole TRIVE epoch dt s on from the one due):
  trivemsg    the first message of that epoch alone (dt < 0: a past message, late at the service)
  rtcm4090    a frame of RTCM 3 message 4090 (8 bytes, a message the service does not implement)"""
from . import gpstime, novatel, rtcm3, ubx

FRAMES = ("posecef", "hpposecef", "timegps", "bestpos", "trive", "trivemsg", "rtcm4090")
VRX_FRAMES = ("trive", "trivemsg", "rtcm4090")
RECEIVER_FRAMES = {"ublox": ("posecef", "hpposecef", "timegps"), "novatel": ("bestpos",)}
REPLACEABLE = ("posecef", "timegps", "bestpos")
KEYS = {"at": int, "every": int, "repeat": int, "dt": float, "week": int, "dweek": int, "alternate": int,
        "replace": int}
# Bursts stepping on from each other, raw TRIVE epoch fields and receiver pauses.
KEYS.update({"step": float, "epoch": int, "epochs": int})
PAUSE = "pause"
PAUSE_KEYS = ("at", "every", "epochs")
TRIVE_EPOCH_FIELD = 1 << 20  # values of the 20-bit epoch field
TRIVE_FRAMES = ("trive", "trivemsg")  # the injections that carry TRIVE messages


class Injection:
    def __init__(self, frame, at=0, every=0, repeat=1, dt=0.0, week=None, dweek=0, alternate=0, replace=0,
                 step=0.0, epoch=None, epochs=0):
        self.frame = frame
        self.step = step
        self.epoch = epoch    # the TRIVE epoch field written (None: the epoch's own)
        self.epochs = epochs  # epochs of a pause
        self.at = at
        self.every = every
        self.repeat = repeat
        self.dt = dt
        self.week = week
        self.dweek = dweek
        self.alternate = bool(alternate)
        self.replace = bool(replace)

    def due(self, index):
        """True when the frame goes into the epoch of this index (counted from the connection)."""
        if index < self.at:
            return False
        if self.every <= 0:
            return index == self.at
        return (index - self.at) % self.every == 0

    def pausing(self, index):
        """True when a pause keeps the receiver silent in the epoch of this index."""
        if self.frame != PAUSE or index < self.at:
            return False
        if self.every <= 0:
            return index < self.at + self.epochs
        return (index - self.at) % self.every < self.epochs

    def offset(self, k=0):
        """Seconds added to the epoch's time in copy k."""
        return self.dt + k * self.step

    def time(self, t, k=0):
        """(week, seconds of week) of copy k of the crafted frame of the epoch at t (s since the GPS epoch)."""
        week, tow = gpstime.week_tow(t + self.offset(k))
        if self.week is not None:
            week = self.week
        return week + self.dweek, tow

    def sequence(self, crafted, own):
        """The bytes of the injection: crafted(k) for the K copies k = 0, 1, ..., each followed by the
        epoch's own frame when alternating."""
        after = own if self.alternate else b""
        if self.step == 0:
            return (crafted(0) + after) * self.repeat
        return b"".join(crafted(k) + after for k in range(self.repeat))


def parse(text):
    """An Injection from its text (ValueError with the reason when it is not one)."""
    parts = [p.strip() for p in text.split(",") if p.strip()]
    if not parts or parts[0] not in FRAMES + (PAUSE,):
        raise ValueError("an injected frame is FRAME[,KEY=VALUE...] with FRAME one of " + ", ".join(FRAMES)
                         + " (or pause,at=N,epochs=M)")
    values = {}
    for part in parts[1:]:
        key, sep, value = part.partition("=")
        if not sep or key not in KEYS:
            raise ValueError("injected frame %r: keys are %s" % (text, ", ".join(KEYS)))
        try:
            values[key] = KEYS[key](value)
        except ValueError:
            raise ValueError("injected frame %r: %s=%r is no number" % (text, key, value)) from None
    if values.get("repeat", 1) < 1 or values.get("every", 0) < 0 or values.get("at", 0) < 0:
        raise ValueError("injected frame %r: at and every are 0 or more, repeat 1 or more" % text)
    if values.get("replace") and parts[0] not in REPLACEABLE:
        raise ValueError("injected frame %r: only %s replace the epoch's own" % (text, ", ".join(REPLACEABLE)))
    if parts[0] == PAUSE:
        if any(key not in PAUSE_KEYS for key in values) or values.get("epochs", 0) < 1:
            raise ValueError("a pause is pause,at=N,epochs=M (M 1 or more; every=N repeats it)")
    elif "epochs" in values:
        raise ValueError("injected frame %r: epochs is a pause's key" % text)
    if "epoch" in values and (parts[0] not in TRIVE_FRAMES or not 0 <= values["epoch"] < TRIVE_EPOCH_FIELD):
        raise ValueError("injected frame %r: epoch=N is a TRIVE epoch's field, 0..%d" % (text, TRIVE_EPOCH_FIELD - 1))
    return Injection(parts[0], **values)


def receives(kind, injection):
    """True when a receiver of this kind takes the injection (its frames, or a pause)."""
    return injection.frame == PAUSE or injection.frame in RECEIVER_FRAMES[kind]


def receiver_frame(injection, kind, t, position, llh, undulation, sats, k=0):
    """Copy k of the crafted frame of a receiver of this kind for the epoch at t, and the epoch's own
    frame of the same kind (for alternation)."""
    week, tow = injection.time(t, k)
    own_week, own_tow = gpstime.week_tow(t)
    if injection.frame not in RECEIVER_FRAMES[kind]:
        raise ValueError("a %s receiver sends no %s frame" % (kind, injection.frame))
    if injection.frame == "posecef":
        return ubx.nav_posecef(tow, position), ubx.nav_posecef(own_tow, position)
    if injection.frame == "hpposecef":
        return ubx.nav_hpposecef(tow, position), ubx.nav_hpposecef(own_tow, position)
    if injection.frame == "timegps":
        return ubx.nav_timegps(week, tow), ubx.nav_timegps(own_week, own_tow)
    lat, lon, h = llh
    return (novatel.bestpos(week, tow, lat, lon, h - undulation, undulation, sats),
            novatel.bestpos(own_week, own_tow, lat, lon, h - undulation, undulation, sats))


def vrx_frame(injection, corrections, t, k=0):
    """Copy k of the crafted bytes of a VRX injection for the epoch at t (s since the GPS epoch);
    corrections(t) gives the TRIVE frames of an epoch. None when there are none."""
    if injection.frame == "rtcm4090":
        return rtcm3.frame(bytes((4090 >> 4, (4090 & 0x0F) << 4)))
    crafted = corrections(t + int(injection.offset(k)))
    if crafted and injection.epoch is not None:
        crafted = with_trive_epoch(crafted, injection.epoch)
    if crafted and injection.frame == "trivemsg":
        frames, _ = rtcm3.split_frames(crafted)
        return frames[0] if frames else None
    return crafted


def with_trive_epoch(frames, epoch):
    """TRIVE frames (RTCM 3 messages 4055/4060, as trive.encode_frames makes them) with the 20-bit epoch
    field of each set to epoch, every CRC made anew."""
    out = []
    good, _ = rtcm3.split_frames(frames)
    for f in good:
        payload = f[3:-3]
        message = (payload[0] << 4) | (payload[1] >> 4)
        first = 12 + (4 if message == 4055 else 0) + 4  # message number, service id (4055), subtype
        bits = len(payload) * 8
        shift = bits - first - 20
        value = int.from_bytes(payload, "big") & ~((TRIVE_EPOCH_FIELD - 1) << shift)
        value |= epoch << shift
        out.append(rtcm3.frame(value.to_bytes(len(payload), "big")))
    return b"".join(out)
