#!/usr/bin/python3
"""Writes the CFG-VALSET frames that gpsd's ubxtool (Debian python3-gps, from gpsd-clients 3.22)
builds for the receiver configuration, by key name from its own key table, into
tests/receiver/data/cfg_valset_gpsd.txt: one line "port enable hex" per port (1 UART1, 2 UART2,
3 USB) and enable flag.

Run with Debian's own interpreter from anywhere:
    /usr/bin/python3 tests/receiver/tools/make_cfg_valset_golden.py
"""
import os

import gps.ubx

PORT = {1: "UART1", 2: "UART2", 3: "USB"}


def names(port, enable):
    p = PORT[port]
    e = 1 if enable else 0
    prot = "CFG-USBOUTPROT" if port == 3 else "CFG-%sOUTPROT" % p
    return ["%s-UBX,%d" % (prot, e), "%s-NMEA,0" % prot, "%s-RTCM3X,0" % prot,
            "CFG-SIGNAL-GPS_ENA,%d" % e, "CFG-SIGNAL-GPS_L1CA_ENA,%d" % e, "CFG-SIGNAL-GPS_L2C_ENA,%d" % e,
            "CFG-SIGNAL-GAL_ENA,0", "CFG-SIGNAL-BDS_ENA,0", "CFG-SIGNAL-QZSS_ENA,0", "CFG-SIGNAL-GLO_ENA,0",
            "CFG-RATE-MEAS,1000", "CFG-RATE-NAV,1", "CFG-RATE-TIMEREF,1",
            "CFG-MSGOUT-UBX_RXM_RAWX_%s,1" % p, "CFG-MSGOUT-UBX_RXM_SFRBX_%s,1" % p,
            "CFG-MSGOUT-UBX_NAV_POSECEF_%s,1" % p]


class Capture(gps.ubx.ubx):
    sent = b""

    def gps_send_raw(self, m_all):
        self.sent = bytes(m_all)


root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
lines = ["# CFG-VALSET frames built by gpsd's ubxtool key table (python3-gps 3.22): port enable hex"]
for port in (1, 2, 3):
    for enable in (True, False):
        c = Capture()
        c.send_cfg_valset(names(port, enable))
        lines.append("%d %d %s" % (port, 1 if enable else 0, c.sent.hex()))
with open(os.path.join(root, "tests", "receiver", "data", "cfg_valset_gpsd.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
