// Satellite-system codes: one bit per system, so that a sum of them also serves as a system mask.
#pragma once

enum gnss_system_t : int {
    SYS_NONE = 0,     // none
    SYS_GPS = 1,      // GPS
    SYS_SBAS = 2,     // SBAS
    SYS_GLONASS = 4,  // GLONASS
    SYS_GALILEO = 8,  // Galileo
    SYS_QZSS = 16,    // QZSS
    SYS_BEIDOU = 32,  // BeiDou
    SYS_IRN = 64,     // NavIC
    SYS_LEO = 128,    // LEO
    SYS_ALL = 255,    // all systems
};
