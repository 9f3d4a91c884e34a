// NTRIP over HTTP/1.1 (NTRIP 2, chunked transfer) and NTRIP 1: the request, the reply-header check,
// the chunked-transfer decoder and the data loop of one connection.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "correction/ntrip_client.h"

namespace {

const char kUserAgent[] = "NTRIP OrvaClient";
const char kRevision[] = "$Revision: 1.0 $";
constexpr int kRequestLimit = 960;      // request text with its terminating zero
constexpr int kCredentialsLimit = 996;  // request text and credentials
constexpr int kMessageLimit = 1000;     // the whole request with the trailing GGA sentence
constexpr int kSourceTableReceive = 1525;

void writeLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool startsWith(const char* data, int length, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    return length >= n && std::memcmp(data, text, static_cast<size_t>(n)) == 0;
}

bool httpStatusOK(const char* data, int length) {
    return startsWith(data, length, "HTTP/1.1 200 OK\r\n") || startsWith(data, length, "HTTP/1.0 200 OK\r\n");
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool optionalWhitespace(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && optionalWhitespace(text[begin])) ++begin;
    while (end > begin && optionalWhitespace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string lowered(std::string text) {
    for (char& c : text) c = lower(c);
    return text;
}

}  // namespace

bool httpHeaderField(const char* data, int length, const std::string& name, std::string& value) {
    const std::string wanted = lowered(name);
    bool found = false;
    value.clear();
    int line = 0;
    // past the status line
    while (line < length && data[line] != '\n') ++line;
    ++line;
    while (line < length) {
        int end = line;
        while (end < length && data[end] != '\n') ++end;
        int stop = end;
        if (stop > line && data[stop - 1] == '\r') --stop;
        if (stop == line) break;  // the empty line ends the header
        const std::string text(data + line, static_cast<size_t>(stop - line));
        const size_t colon = text.find(':');
        if (colon != std::string::npos && lowered(text.substr(0, colon)) == wanted) {
            if (found) value += ", ";
            value += trimmed(text.substr(colon + 1));
            found = true;
        }
        line = end + 1;
    }
    return found;
}

std::string httpMediaType(const std::string& value) {
    return lowered(trimmed(value.substr(0, value.find(';'))));
}

bool httpChunkedCoding(const std::string& value) {
    const size_t comma = value.rfind(',');
    const std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
    return lowered(trimmed(last.substr(0, last.find(';')))) == "chunked";
}

int NanoNTRIP::buildHTTPMessage(std::string& request) {
    const bool proxy = !m_param.proxyhost.empty();
    std::string target;
    if (proxy) target = "http://" + m_param.server + ":" + std::to_string(m_param.port);
    const std::string version = m_param.mode == PM_NTRIP1 ? "" : "Ntrip-Version: Ntrip/2.0\r\n";
    const std::string agent = std::string("User-Agent: ") + kUserAgent + "/" + kRevision + "\r\n";

    if (m_param.mountpoint.empty()) {
        request = "GET " + target + "/ HTTP/1.1\r\nHost: " + m_param.server + "\r\n" + version + agent +
                  "Connection: close\r\n\r\n";
        if (request.size() >= static_cast<size_t>(kMessageLimit)) {
            writeLine(stderr, "NanoNTRIP::Requested data too long\n");
            return NR_FATAL;
        }
        return NR_OK;
    }

    std::string gga;
    if (m_param.mode == PM_HTTP) {
        if (!m_param.nmea.empty()) {
            gga = m_param.nmea;
        } else {
            std::lock_guard<std::mutex> lock(m_mutex);
            gga = m_pendingGGA;
        }
    }
    const bool credentials = !m_param.username.empty() || !m_param.password.empty();
    request = "GET " + target + "/" + m_param.mountpoint + " HTTP/1.1\r\nHost: " + m_param.server + "\r\n" +
              version + agent + (gga.empty() ? "" : "Ntrip-GGA: " + gga + "\r\n") + "Connection: close" +
              (credentials ? "\r\nAuthorization: Basic " : "");
    if (request.size() + 1 > static_cast<size_t>(kRequestLimit)) {
        writeLine(stderr, "NanoNTRIP::Requested data too long\n");
        return NR_FATAL;
    }
    const int room = kCredentialsLimit - static_cast<int>(request.size());
    char encoded[kCredentialsLimit];
    const int length = encode(encoded, room, m_param.username.c_str(), m_param.password.c_str());
    if (length >= room) {
        writeLine(stderr, "Username/password data too long\n");
        return NR_FATAL;
    }
    request.append(encoded, static_cast<size_t>(length));
    request += "\r\n\r\n";
    if (!gga.empty()) {
        if (request.size() + gga.size() + 2 >= static_cast<size_t>(kMessageLimit)) {
            writeLine(stderr, "NanoNTRIP::NMEA string too long\n");
            return NR_FATAL;
        }
        request += gga + "\r\n";
    }
    return NR_OK;
}

int NanoNTRIP::sendHTTPMessage() {
    std::string request;
    const int result = buildHTTPMessage(request);
    if (result > NR_OK) return result;
    if (!sendAll(request.data(), request.size())) {
        noteFailure(Failure::Transport, stderr, "NanoNTRIP::send error\n");
        return NR_ERROR;
    }
    return NR_OK;
}

bool NanoNTRIP::httpResponseCheck(const char* text, int length) {
    if (length < 18 || contain(text, length, "ICY 200 OK", nullptr)) return false;
    return httpStatusOK(text, length);
}

int NanoNTRIP::parseHTTPResponseHeader(long long length, chunkmode_t& mode) {
    const int n = static_cast<int>(length);
    if (httpResponseCheck(m_buffer, n)) {
        std::string value;
        if (httpHeaderField(m_buffer, n, "Content-Type", value) && httpMediaType(value) == "gnss/data") {
            if (httpHeaderField(m_buffer, n, "Transfer-Encoding", value) && httpChunkedCoding(value))
                mode = CHUNK_START;
            return NR_OK;
        }
        // A caster that answers so does it again at once: a failure like a garbled answer, said once.
        noteFailure(Failure::Answer, stderr, "NanoNTRIP::No 'Content-type: gnss/data' found\n");
        return NR_NO_GNSS_DATA;
    }
    if (contain(m_buffer, n, "ICY 200 OK", nullptr)) {
        if (m_param.mode == PM_NTRIP1) return NR_OK;
        sayRepeated(m_fallbackLine, stderr,
                    std::string("NanoNTRIP::NTRIP version 2 HTTP connection failed") +
                        (m_param.mode == PM_AUTO ? ", falling back to NTRIP1 mode" : "") + "\n");
        return m_param.mode == PM_HTTP ? NR_FATAL : NR_OK;
    }
    const std::string line = "NanoNTRIP::could not get the requested data: " + printable(m_buffer, n) + "\n";
    // Refused credentials, a forbidden or missing mountpoint (an NTRIP 1 caster answers a missing one
    // with its source table): asking again at once will not change the answer. Another status (a
    // caster overloaded or failing) or a reply that is none at all will not change at once either.
    const int status = httpStatusCode(m_buffer, n);
    if (status == 401 || status == 403 || status == 404 || startsWith(m_buffer, n, "SOURCETABLE 200 OK"))
        noteFailure(Failure::Refused, stderr, line);
    else
        noteFailure(status >= 0 ? Failure::Status : Failure::Answer, stderr, line);
    return NR_ERROR;
}

int NanoNTRIP::httpStatusCode(const char* text, int length) {
    if (!startsWith(text, length, "HTTP/1.") || length < 12 || text[8] != ' ') return -1;
    int code = 0;
    for (int i = 9; i < 12; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        code = code * 10 + (text[i] - '0');
    }
    return length == 12 || text[12] == ' ' || text[12] == '\r' || text[12] == '\n' ? code : -1;
}

int NanoNTRIP::parseHTTPResponseChunks(unsigned char* data, int length, chunkmode_t& mode, int& remaining,
                                       unsigned long long& total) {
    bool error = false;
    int i = 0;
    while (!error && i < length) {
        switch (mode) {
            case CHUNK_NONE:
            case CHUNK_START:
                remaining = 0;
                mode = CHUNK_SIZE;
                break;
            case CHUNK_SIZE: {
                const unsigned char c = data[i++];
                const int digit = hexValue(c);
                if (digit >= 0) {
                    if (remaining > (INT32_MAX - digit) / 16) {
                        error = true;  // a size the decoder cannot hold
                    } else {
                        remaining = remaining * 16 + digit;
                    }
                } else if (c == '\r') {
                    mode = CHUNK_LF;
                } else if (c == ';') {
                    mode = CHUNK_EXT;
                } else {
                    error = true;
                }
                break;
            }
            case CHUNK_EXT:
                if (data[i++] == '\r') mode = CHUNK_LF;
                break;
            case CHUNK_LF:
                if (data[i++] == '\n') {
                    mode = remaining > 0 ? CHUNK_DATA : CHUNK_START;
                } else {
                    error = true;
                }
                break;
            case CHUNK_DATA: {
                const int k = length - i < remaining ? length - i : remaining;
                const bool fragmented = k < remaining || data[i] != 0xD3;
                if (m_param.verbose) {
                    const std::string prefix = "chunk size: " + std::to_string(remaining) + ", ";
                    deliver(data + i, k, true, fragmented, prefix.c_str());
                } else {
                    deliver(data + i, k, true, fragmented, nullptr);
                }
                i += k;
                remaining -= k;
                total += static_cast<unsigned long long>(k);
                if (remaining == 0) mode = CHUNK_START;
                break;
            }
        }
    }
    if (error) {
        // A garbled stream: after a session that delivered, said and retried at once; after one that
        // did not (a caster that sends a frame and then garbage), a failure whose pause grows.
        noteFailure(Failure::Answer, stderr, "NanoNTRIP::Error in chunky transfer encoding\n");
        return NR_ERROR;
    }
    return NR_OK;
}

char* NanoNTRIP::httpReceiveArea(const _http_session& session, int& room) {
    if (session.first) {
        const int left = kHeaderCapacity - session.headerLength;
        room = left < kReceiveSize ? left : kReceiveSize;
        return m_buffer + session.headerLength;
    }
    room = kReceiveSize;
    return m_buffer;
}

namespace {

// Offset of the first body byte once the reply header in data is complete, else -1. An NTRIP 1
// reply ends with its status line, and so does a refusal, which is judged on that line alone; a
// 200 reply of HTTP ends with its blank line.
bool tokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Longest header field name taken after an ICY status line: a longer run of name characters
// without a colon is data (a caster's sync or filler bytes), not a header line still arriving.
constexpr int kIcyFieldNameLimit = 64;

// After an ICY status line some NTRIP 1 casters send header lines ending in an empty line: the offset
// behind that empty line when the bytes from `from` on are such lines, `from` when they are not (data
// follows the status line directly), -1 while they may still be header lines whose empty line has
// not arrived, nothing having followed the status line included. The answer looks only at the
// bytes, never at where they were split: once it is not -1, more bytes do not change it.
int icyHeaderEnd(const char* data, int length, int from) {
    int line = from;
    for (;;) {
        if (line >= length) return -1;
        if (data[line] == '\r') {
            if (line + 1 >= length) return -1;
            return data[line + 1] == '\n' ? line + 2 : from;
        }
        int k = line;
        while (k < length && k - line <= kIcyFieldNameLimit && tokenChar(data[k])) ++k;
        if (k - line > kIcyFieldNameLimit) return from;
        if (k >= length) return -1;
        if (k == line || data[k] != ':') return from;
        while (k < length && data[k] != '\n') {
            const auto c = static_cast<unsigned char>(data[k]);
            if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f) return from;
            ++k;
        }
        if (k >= length) return -1;
        if (data[k - 1] != '\r') return from;
        line = k + 1;
    }
}

// Length of the status line with its CR LF, -1 while it is not complete.
int statusLineEnd(const char* data, int length) {
    int position = 0;
    return contain(data, length, "\r\n", &position) ? position + 1 : -1;
}

// Length of a complete status line that holds "ICY 200 OK", else 0.
int icyStatusLineEnd(const char* data, int length) {
    const int statusEnd = statusLineEnd(data, length);
    return statusEnd > 0 && contain(data, statusEnd, "ICY 200 OK", nullptr) ? statusEnd : 0;
}

int headerEnd(const char* data, int length) {
    int position = 0;
    const int statusEnd = statusLineEnd(data, length);
    if (statusEnd < 0) return -1;
    if (icyStatusLineEnd(data, statusEnd) > 0) return icyHeaderEnd(data, length, statusEnd);
    if (!httpStatusOK(data, statusEnd)) return statusEnd;
    if (contain(data, length, "\r\n\r\n", &position)) return position + 3;
    return -1;
}

}  // namespace

int NanoNTRIP::processHTTPBlock(_http_session& session, int n) {
    unsigned char* body = reinterpret_cast<unsigned char*>(m_buffer);
    int length = n;
    if (session.first) {
        session.headerLength += n;
        // An ICY status line is judged on itself as soon as it is complete, whatever follows it and
        // however the bytes arrive: under NTRIP 2 only it ends the connection at once; else the
        // caster accepted the request, and the bytes after it are told apart (header lines or data)
        // as they come.
        if (session.icyStatusEnd == 0) {
            const int statusEnd = icyStatusLineEnd(m_buffer, session.headerLength);
            if (statusEnd > 0) {
                const int result = parseHTTPResponseHeader(statusEnd, session.chunkMode);
                if (result > NR_OK) return result;
                session.icyStatusEnd = statusEnd;
                noteConnected();
            }
        }
        const int end = headerEnd(m_buffer, session.headerLength);
        if (end < 0) {
            if (session.headerLength < kHeaderCapacity) return NR_OK;
            if (!contain(m_buffer, session.headerLength, "\r\n", nullptr)) {
                const int result = parseHTTPResponseHeader(session.headerLength, session.chunkMode);
                if (result > NR_OK) return result;
            }
            noteFailure(
                Failure::Answer, stderr,
                "NanoNTRIP::reply header too long: " + printable(m_buffer, session.headerLength) + "\n");
            return NR_ERROR;
        }
        if (session.icyStatusEnd == 0) {
            const int result = parseHTTPResponseHeader(end, session.chunkMode);
            if (result > NR_OK) return result;
            noteConnected();
        }
        session.first = false;
        body += end;
        length = session.headerLength - end;
    }
    if (length <= 0) return NR_OK;
    if (session.chunkMode != CHUNK_NONE) {
        return parseHTTPResponseChunks(body, length, session.chunkMode, session.remaining, session.total);
    }
    output(body, length, true, body[0] != 0xD3);
    return NR_OK;
}

int NanoNTRIP::finishHTTPHeader(_http_session& session) {
    if (session.icyStatusEnd > 0) {
        // The caster accepted the request with its ICY status line; what followed it was not shown
        // to be header lines and is handed on as data, as it would be had the connection stayed.
        session.first = false;
        unsigned char* body = reinterpret_cast<unsigned char*>(m_buffer) + session.icyStatusEnd;
        const int length = session.headerLength - session.icyStatusEnd;
        if (length > 0) output(body, length, true, body[0] != 0xD3);
        return NR_RX_TIMEOUT;
    }
    if (contain(m_buffer, session.headerLength, "\r\n", nullptr)) {
        noteIncompleteHeader(session);
        return NR_ERROR;
    }
    const int result = parseHTTPResponseHeader(session.headerLength, session.chunkMode);
    return result > NR_OK ? result : NR_RX_TIMEOUT;
}

void NanoNTRIP::noteIncompleteHeader(const _http_session& session) {
    noteFailure(Failure::Answer, stderr,
                "NanoNTRIP::reply header incomplete: " + printable(m_buffer, session.headerLength) + "\n");
}

void NanoNTRIP::noteNoReply(const _http_session& session, bool closed) {
    if (!session.first || session.icyStatusEnd > 0) return;  // the caster answered
    if (session.headerLength > 0)
        noteIncompleteHeader(session);
    else if (closed)
        noteFailure(Failure::Transport, stderr,
                    "NanoNTRIP::connection closed by the caster before an answer\n");
    else
        noteFailure(Failure::Answer, stderr, "NanoNTRIP::no answer from the caster\n");
}

int NanoNTRIP::uploadPendingGGA() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pendingGGA.empty()) return NR_OK;
    writeLine(stdout, "NanoNTRIP:: send : " + m_pendingGGA + "\n");
    if (sendAll(m_pendingGGA.data(), m_pendingGGA.size())) {
        m_pendingGGA.clear();
        return NR_OK;
    }
    writeLine(stderr, "NanoNTRIP::Could not send NMEA\n");
    return NR_ERROR;
}

void NanoNTRIP::printBitrate(_http_session& session) {
    const int64_t now = m_clock.nowMs() / 1000;
    if (now - session.lastRatePrintS <= m_timing.bitratePrintS) return;
    const int64_t seconds = now - session.loopStartS;
    const unsigned long long rate = seconds > 0 ? m_byteCount.load() / static_cast<uint64_t>(seconds) : 0;
    char line[96];
    std::snprintf(line, sizeof line, "Bitrate is %llu byte/s (%d seconds accumulated).\n", rate,
                  static_cast<int>(seconds));
    writeLine(stderr, line);
    session.lastRatePrintS = now;
}

bool NanoNTRIP::sourceTableWithinBounds(uint64_t total, int64_t deadlineMs, int& result) {
    if (total > kSourceTableLimit) {
        writeLine(stderr, "NanoNTRIP::source table larger than " + std::to_string(kSourceTableLimit) +
                              " bytes: transfer given up\n");
        result = NR_ERROR;
        return false;
    }
    if (m_clock.nowMs() >= deadlineMs) {
        writeLine(stderr, "NanoNTRIP::source table not complete within " +
                              std::to_string(m_timing.sourceTableLimitMs / 1000) + " s: transfer given up\n");
        result = NR_RX_TIMEOUT;
        return false;
    }
    return true;
}

int NanoNTRIP::receiveSourceTable() {
    m_sourceTableText.clear();  // each transfer holds one table
    // A caster that trickles or floods never holds the client: the stop request is seen within a
    // slice of the wait, the whole transfer has a deadline and the text a size limit.
    const int64_t deadlineMs = m_clock.nowMs() + m_timing.sourceTableLimitMs;
    for (;;) {
        int64_t n = 0;
        const RecvStatus status =
            recvPoll(m_buffer, kSourceTableReceive, m_timing.receiveWaitMs, m_onClientThread, n);
        if (status == RecvStatus::Stopped) return NR_OK;
        if (status != RecvStatus::Data) return NR_RX_TIMEOUT;
        int result = NR_OK;
        if (!sourceTableWithinBounds(m_sourceTableText.size() + static_cast<uint64_t>(n), deadlineMs,
                                     result)) {
            m_sourceTableText.clear();
            return result;
        }
        if (m_param.verbose) {
            std::fwrite(m_buffer, 1, static_cast<size_t>(n), stdout);
            std::fflush(stdout);
        }
        if (m_dataCallback) {
            m_dataCallback(reinterpret_cast<unsigned char*>(m_buffer), static_cast<int>(n), false, false,
                           m_userData);
        }
        m_sourceTableText.append(m_buffer, static_cast<size_t>(n));
    }
}

int NanoNTRIP::processHTTP() {
    int result = nonBlockingConnect();
    if (result > NR_OK) return result;
    const int64_t openedMs = m_clock.nowMs();
    result = sendHTTPMessage();
    if (result > NR_OK) return result;
    if (m_param.mountpoint.empty() || m_param.mountpoint[0] == '%') return receiveSourceTable();

    _http_session session;
    session.loopStartS = session.lastRatePrintS = m_clock.nowMs() / 1000;
    session.frameWaitFromMs = openedMs;
    // Until the caster answers, the session waits at most answerTimeoutMs from the connection on,
    // and the watchdog, which sees it wait, leaves it alone meanwhile.
    if (m_onClientThread) m_awaitingSinceMs = openedMs;
    const auto answerLeftMs = [&] { return openedMs + m_timing.answerTimeoutMs - m_clock.nowMs(); };
    const auto awaiting = [&] { return session.first && session.icyStatusEnd == 0; };
    // A stop within the first wait says nothing of the caster (it may answer a moment later); one
    // after a whole wait without a reply does.
    const auto stopped = [&] {
        if (session.emptyPolls > 0) noteNoReply(session, false);
        return NR_OK;
    };
    // Life is corrections: once the caster answered, every receive wait that passes without one
    // counts, whether bytes or other frames came in it or not (a proxy or caster stuck in a message
    // that never ends, a mountpoint of other messages).
    const auto framelessWait = [&] {
        ++session.emptyPolls;
        m_attempt.framelessPolls = session.emptyPolls;
        session.frameWaitFromMs = m_clock.nowMs();
        return session.emptyPolls > m_timing.maxEmptyPolls;
    };
    for (;;) {
        if (!m_running.load()) return stopped();
        int room = 0;
        char* area = httpReceiveArea(session, room);
        int64_t n = 0;
        const int64_t waitMs = awaiting()
                                   ? std::max<int64_t>(1, std::min(answerLeftMs(), m_timing.receiveWaitMs))
                                   : m_timing.receiveWaitMs;
        const RecvStatus status = recvPoll(area, static_cast<size_t>(room), waitMs, true, n);
        switch (status) {
            case RecvStatus::Stopped:
                return stopped();
            case RecvStatus::Timeout:
                if (framelessWait() || (awaiting() && answerLeftMs() <= 0)) {
                    noteNoReply(session, false);
                    return NR_RX_TIMEOUT;
                }
                m_state.exchange(NR_RX_TIMEOUT);
                sayRepeated(m_receiveTimeoutLine, stdout,
                            "NanoNTRIP::processHTTP::recvPoll timeout - retry...\n");
                if (m_statusCallback) m_statusCallback(NR_RX_TIMEOUT);
                pause(m_timing.emptyPollPauseMs);
                continue;
            case RecvStatus::Closed:
                // The caster ended the stream: reconnect now rather than poll a dead socket.
                if (session.first && session.headerLength > 0) return finishHTTPHeader(session);
                noteNoReply(session, true);
                return NR_RX_TIMEOUT;
            case RecvStatus::Error:
                noteNoReply(session, true);
                return NR_ERROR;
            case RecvStatus::Data:
                break;
        }
        const bool wasAwaiting = awaiting();
        const uint64_t correctionsBefore = m_attempt.corrections;
        result = processHTTPBlock(session, static_cast<int>(n));
        if (m_attempt.corrections != correctionsBefore || (wasAwaiting && !awaiting())) {
            // corrections, or the answer: the wait for the next corrections starts again
            session.emptyPolls = 0;
            m_attempt.framelessPolls = 0;
            session.frameWaitFromMs = m_clock.nowMs();
        } else if (result == NR_OK && awaiting() && answerLeftMs() <= 0) {
            // a reply header that trickles in is given up at the answer timeout as one that never comes
            noteNoReply(session, false);
            return NR_RX_TIMEOUT;
        } else if (result == NR_OK && !awaiting() &&
                   m_clock.nowMs() - session.frameWaitFromMs >= m_timing.receiveWaitMs && framelessWait()) {
            return NR_RX_TIMEOUT;
        }
        std::fflush(stdout);
        if (result == NR_OK && (!session.first || session.icyStatusEnd > 0)) result = uploadPendingGGA();
        if (m_param.bitrate) printBitrate(session);
        if (result != NR_OK) return result;
    }
}
