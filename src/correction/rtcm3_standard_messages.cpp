// Decoders of the standard RTCM 3 messages behind the parser's dispatch: GPS observations 1001-1004,
// station messages 1005-1007, system parameters 1013, GPS ephemeris 1019 and MSM1-7 of every system.
#include "correction/nano_rtcm3.h"

// The decoders come next; until then each message is taken without effect and raises no event.

int NanoRTCM3::parseType1001(const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseType1002(const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseType1003(const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseType1004(const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseType1005(const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseType1006(const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseType1007(const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseType1013(const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseType1019(const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseType1033(const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseMSM0(int /*system*/, const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseMSM4(int /*system*/, const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseMSM5(int /*system*/, const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseMSM6(int /*system*/, const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
int NanoRTCM3::parseMSM7(int /*system*/, const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }
