"""Test-side stand-ins for the service's peers: a GNSS receiver, a TRIVE correction source, a VRX
device and an NTRIP caster, built from real broadcast and precise orbit products."""
