"""Broadcast ionosphere (Klobuchar) and a Saastamoinen zenith troposphere with a standard atmosphere."""
import math

LIGHT_SPEED = 299792458.0


def klobuchar(alpha, beta, lat_deg, lon_deg, elevation, azimuth, tow):
    """Slant L1 ionospheric delay (m) of the broadcast model; elevation and azimuth in radians."""
    e = max(elevation, 0.0) / math.pi                       # semicircles
    psi = 0.0137 / (e + 0.11) - 0.022
    phi = lat_deg / 180.0 + psi * math.cos(azimuth)
    phi = max(min(phi, 0.416), -0.416)
    lam = lon_deg / 180.0 + psi * math.sin(azimuth) / math.cos(phi * math.pi)
    phim = phi + 0.064 * math.cos((lam - 1.617) * math.pi)
    t = (4.32e4 * lam + tow) % 86400.0
    f = 1.0 + 16.0 * (0.53 - e) ** 3
    amp = sum(alpha[n] * phim ** n for n in range(4))
    per = sum(beta[n] * phim ** n for n in range(4))
    amp = max(amp, 0.0)
    per = max(per, 72000.0)
    x = 2.0 * math.pi * (t - 50400.0) / per
    delay = f * 5e-9
    if abs(x) < 1.57:
        delay += f * amp * (1.0 - x * x / 2.0 + x ** 4 / 24.0)
    return delay * LIGHT_SPEED


def saastamoinen_zenith(lat_deg, height_m, humidity=0.7):
    """(hydrostatic, wet) zenith delays (m) for the standard atmosphere at the given height."""
    h = max(height_m, 0.0)
    pressure = 1013.25 * (1.0 - 2.2557e-5 * h) ** 5.2568      # hPa
    temp = 15.0 - 6.5e-3 * h + 273.16                          # K
    vapour = 6.108 * humidity * math.exp((17.15 * temp - 4684.0) / (temp - 38.45))
    zhd = 0.0022768 * pressure / (1.0 - 0.00266 * math.cos(2.0 * math.radians(lat_deg)) - 0.00028 * h / 1e3)
    zwd = 0.002277 * (1255.0 / temp + 0.05) * vapour
    return zhd, zwd
