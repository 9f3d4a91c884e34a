// TEMPORARY stub until the socket library lands.
#include "correction/ntrip_client.h"

struct NanoNTRIP::Socket {};
NanoNTRIP::NanoNTRIP(platform::Clock& clock) : m_clock(clock) { m_rateStart = m_clock.nowMs() / 1000; }

NanoNTRIP::~NanoNTRIP() {
    stop();
    close();
}

int NanoNTRIP::init() { return NR_FATAL; }
int NanoNTRIP::connectSocket() { return NR_ERROR; }
bool NanoNTRIP::sendAll(const char*, size_t) { return false; }
NanoNTRIP::RecvStatus NanoNTRIP::recvPoll(char*, size_t, int64_t, bool, int64_t&) {
    return RecvStatus::Error;
}
void NanoNTRIP::close() { m_socket.reset(); }
