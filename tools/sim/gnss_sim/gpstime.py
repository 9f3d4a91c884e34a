"""GPS time as (week, seconds of week) and as seconds since the GPS epoch 1980-01-06."""
import datetime

GPS_EPOCH = datetime.datetime(1980, 1, 6)
WEEK_SECONDS = 604800


def from_calendar(year, month, day, hour=0, minute=0, second=0.0):
    """Seconds since the GPS epoch of a calendar date in GPS time."""
    whole = int(second)
    d = datetime.datetime(year, month, day, hour, minute, whole) - GPS_EPOCH
    return d.days * 86400 + d.seconds + (second - whole)


def week_tow(t):
    """(week, seconds of week) of seconds since the GPS epoch."""
    week = int(t // WEEK_SECONDS)
    return week, t - week * WEEK_SECONDS


def from_week_tow(week, tow):
    return week * WEEK_SECONDS + tow


def parse(text):
    """Seconds since the GPS epoch of 'YYYY-MM-DD HH:MM:SS' or 'YYYY-MM-DDTHH:MM:SS' (GPS time)."""
    d = datetime.datetime.fromisoformat(text.strip().replace(" ", "T"))
    return from_calendar(d.year, d.month, d.day, d.hour, d.minute, d.second + d.microsecond * 1e-6)


def to_text(t):
    whole = int(t)
    d = GPS_EPOCH + datetime.timedelta(seconds=whole)
    return d.strftime("%Y-%m-%d %H:%M:%S")
