// NTRIP client life cycle: parameters, the client thread with its reconnection, the hand-over of
// received data, the byte counter and data rate, and the text routines of the protocol exchanges.
#include "correction/ntrip_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "numeric/assertion.h"

namespace {

constexpr int64_t kStopSliceMs = 50;  // longest sleep between two looks at the run flag

void writeLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

void NanoNTRIP::setParameters(const _ntrip_param& param) {
    m_param = param;
    if (!m_param.mountpoint.empty() && m_param.mountpoint[0] == '?') {
        m_param.mountpoint = urlEncode(m_param.mountpoint.c_str());
    }
    GNSS_ASSERT(m_param.mode >= PM_HTTP && m_param.mode <= PM_AUTO,
                "m_param.mode>=PM_HTTP && m_param.mode<=PM_AUTO");
    GNSS_ASSERT(!((m_param.mode == PM_UDP || m_param.mode == PM_RTP) && m_param.udpport == 0),
                "!((m_param.mode == PM_UDP || m_param.mode == PM_RTP) && m_param.udpport == 0)");
}

void NanoNTRIP::setPendingGGA(const std::string& sentence) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingGGA = sentence;
}

void NanoNTRIP::start(bool /*detach*/) {
    if (m_running.load()) {
        writeLine(stderr, "NanoNTRIP::start: the client is already running\n");
        return;
    }
    if (m_thread.joinable()) m_thread.join();  // a thread that ended by itself
    m_running = true;
    m_cut = false;
    m_thread = std::thread([this] { run(); });
}

void NanoNTRIP::stop() {
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
}

void NanoNTRIP::cut() {
    m_cut = true;
    stop();
}

uint64_t NanoNTRIP::datarate(bool reset) {
    const int64_t now = m_clock.nowMs() / 1000;
    const int64_t elapsed = now - m_rateStart.load();
    const uint64_t rate = elapsed <= 0 ? 0 : m_byteCount.load() / static_cast<uint64_t>(elapsed);
    if (reset) {
        m_byteCount = 0;
        m_rateStart = now;
    }
    return rate;
}

void NanoNTRIP::pause(int64_t ms) {
    // Ends by the clock, not by the sum of the slices asked for: a slice that sleeps longer than asked
    // (a loaded host, a clock that moves in steps) does not lengthen the pause.
    const int64_t end = m_clock.nowMs() + ms;
    for (int64_t left = ms; left > 0 && m_running.load(); left = end - m_clock.nowMs())
        m_clock.sleepMs(std::min(left, kStopSliceMs));
}

void NanoNTRIP::noteFailure(Failure failure, std::FILE* stream, const std::string& line) {
    if (!m_onClientThread) {
        writeLine(stream, line);
        return;
    }
    m_attempt.failure = failure;
    m_attempt.stream = stream;
    m_attempt.line = line;
}

void NanoNTRIP::endFailureRun() {
    if (m_failures.failure != Failure::None && m_failures.unsaid > 0) {
        writeLine(m_failures.stream, "NanoNTRIP::run:: " + std::to_string(m_failures.unsaid) +
                                         " more times until it changed: " + m_failures.line);
    }
    m_failures = FailureRun();
}

void NanoNTRIP::noteConnected() {
    if (!m_attempt.connected) m_attempt.connectedMs = m_clock.nowMs();
    m_attempt.connected = true;
    if (!m_onClientThread) return;
    // Loads first: data blocks come often and their stores would be needless.
    if (m_lastFailure.load() != Failure::None) m_lastFailure = Failure::None;
    if (m_state.load() != NR_OK) m_state = NR_OK;
    if (m_awaitingSinceMs.load() >= 0) m_awaitingSinceMs = -1;
}

bool NanoNTRIP::awaitingAnswer() const {
    const int64_t since = m_awaitingSinceMs.load();
    return since >= 0 && m_clock.nowMs() - since < m_timing.answerTimeoutMs;
}

NanoNTRIP::Contact NanoNTRIP::contact() const {
    Contact c;
    c.accepted = m_accepted.load();
    c.lastAccepted = m_lastAccepted.load();
    c.lastFailure = m_lastFailure.load();
    return c;
}

void NanoNTRIP::noteFrameless() {
    if (!m_attempt.connected || delivered() || m_attempt.failure != Failure::None) return;
    // A stop judges the session once a receive wait passed without corrections, or when it is the
    // watchdog's cut of a client without corrections for its bound; not the service's stop just after
    // the answer or a correction.
    const int64_t now = m_clock.nowMs();
    if (!m_running.load() && m_attempt.framelessPolls == 0 && !m_cut.load()) return;
    const int64_t seconds = std::max<int64_t>(0, now - m_attempt.connectedMs) / 1000;
    std::string what;
    if (m_attempt.frames > 0) {
        what = std::to_string(m_attempt.frames) + " valid RTCM 3 frame" + (m_attempt.frames == 1 ? "" : "s") +
               " (" + m_frameTypes.summary() + ")";
        if (m_attempt.corrections == 0) {
            what += " but no corrections";
        } else {
            what += " with corrections for only " +
                    std::to_string((m_attempt.lastCorrectionMs - m_attempt.firstCorrectionMs) / 1000) +
                    " s of the " + std::to_string(m_timing.correctionsForMs / 1000) + " s a session needs,";
        }
    } else {
        what = (m_attempt.dataBytes == 0 ? std::string("nothing")
                                         : std::to_string(m_attempt.dataBytes) + " bytes") +
               " without a valid RTCM 3 frame";
    }
    noteFailure(
        Failure::Frameless, stderr,
        "NanoNTRIP::the caster answered, then sent " + what + " in " + std::to_string(seconds) + " s\n");
}

void NanoNTRIP::sayRepeated(RepeatedLine& kind, std::FILE* stream, const std::string& line) {
    const int64_t now = m_clock.nowMs();
    if (kind.said && now - kind.saidMs < m_timing.repeatLineS * 1000) {
        ++kind.unsaid;
        return;
    }
    std::string text = line;
    if (kind.unsaid > 0) {
        if (!text.empty() && text.back() == '\n') text.pop_back();
        text += " (" + std::to_string(kind.unsaid) + " more times since the last such line)\n";
    }
    writeLine(stream, text);
    kind.said = true;
    kind.saidMs = now;
    kind.unsaid = 0;
}

int64_t NanoNTRIP::judgeAttempt(bool& say) {
    say = true;
    const int64_t now = m_clock.nowMs();
    // An attempt stopped (by the watchdog, at a silent client) before it learnt anything of the
    // caster, such as a stop inside its first receive wait, is no success: within a run of failures
    // it counts as one more of the run's kind, so that the pauses go on growing instead of starting
    // over at the restart. Within a run of sessions without corrections, a session answered again and
    // stopped before it brought corrections for a while learnt nothing more.
    const bool learnt = delivered() || (m_attempt.connected && m_failures.failure != Failure::Frameless);
    if (!learnt && m_attempt.failure == Failure::None && !m_running.load() &&
        m_failures.failure != Failure::None) {
        m_attempt.failure = m_failures.failure;
        m_attempt.line = m_failures.line;
        m_attempt.stream = m_failures.stream;
    }
    // Only corrections for a while make a session a success: a caster (or a proxy before it) that
    // answers and closes, or answers and sends nothing, bytes that hold no frame, frames without
    // corrections, or a correction or two before it fails, is asked again after pauses that grow as
    // after any other failure.
    if (delivered() || m_attempt.failure == Failure::None) {
        if (m_attempt.failure != Failure::None) writeLine(m_attempt.stream, m_attempt.line);
        endFailureRun();
        m_failedInRow = 0;
        m_lastFailure = Failure::None;
        return m_timing.reconnectPauseMs;
    }
    ++m_failedInRow;
    m_lastFailure = m_attempt.failure;
    if (m_attempt.failure == m_failures.failure) {
        // The same kind again: counted, not said, whatever its line says this time (a caster may
        // put a counter or a time into its reason text).
        ++m_failures.count;
        ++m_failures.unsaid;
        m_failures.line = m_attempt.line;
        m_failures.stream = m_attempt.stream;
        say = false;
    } else {
        endFailureRun();
        m_failures.failure = m_attempt.failure;
        m_failures.line = m_attempt.line;
        m_failures.stream = m_attempt.stream;
        m_failures.count = 1;
        m_failures.saidMs = now;
        writeLine(m_attempt.stream, m_attempt.line);
    }
    m_failures.reached = m_attempt.reached;
    // The first retry comes after the usual pause; every further failure in a row doubles it, up to
    // the limit of the latest failure's kind. Connections refused or closed double it only after
    // their first few in a row.
    const bool refused = m_attempt.failure == Failure::Refused;
    const int64_t limit = refused ? m_timing.refusedPauseLimitMs : m_timing.failedPauseLimitMs;
    const int steady = m_attempt.failure == Failure::Transport ? std::max(1, m_timing.failedSteadyTries) : 1;
    int64_t pauseMs = m_timing.reconnectPauseMs;
    for (int i = steady; i < m_failedInRow && pauseMs < limit; ++i) pauseMs *= 2;
    pauseMs = std::min(pauseMs, std::max(limit, m_timing.reconnectPauseMs));
    m_failures.nextTryMs = now + pauseMs;
    if (!say && now - m_failures.saidMs >= m_timing.repeatLineS * 1000) {
        std::string line = m_failures.line;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        writeLine(m_failures.stream, line + " (" + std::to_string(m_failures.unsaid) +
                                         " more times, next try in " +
                                         std::to_string((pauseMs + 999) / 1000) + " s)\n");
        m_failures.unsaid = 0;
        m_failures.saidMs = now;
    }
    return pauseMs;
}

void NanoNTRIP::run() {
    m_onClientThread = true;
    m_rateStart = m_clock.nowMs() / 1000;
    // A restart keeps the pause after failures of a caster that was reached (it would answer the
    // same), not the one after connections that failed below it: the watchdog restarts the client
    // when its probe has just reached the caster.
    if (m_failures.failure != Failure::None && m_failures.reached)
        pause(m_failures.nextTryMs - m_clock.nowMs());
    int result = NR_OK;
    while (m_running.load() && result <= NR_STOP) {
        m_attempt = Attempt();
        m_frameTypes.reset();  // a frame never spans two sessions
        result = init();
        if (result == NR_OK) {
            result = process();
            close();
            m_attempt.endedMs = m_clock.nowMs();
            m_awaitingSinceMs = -1;
        }
        noteFrameless();
        m_state.exchange(result);
        bool say = true;
        const int64_t pauseMs = judgeAttempt(say);
        // A failure's reconnection is said with its kind, once; the reconnections after sessions that
        // delivered (a caster that ends its sessions now and then) at most once a minute.
        const auto reconnect = [&](const char* line) {
            if (!say) return;
            if (m_failedInRow == 0)
                sayRepeated(m_reconnectLine, stdout, line);
            else
                writeLine(stdout, line);
        };
        switch (result) {
            case NR_CONNECT_TIMEOUT:
                reconnect("NanoNTRIP::run:: connection timeout - try to reconnect \n");
                break;
            case NR_RX_TIMEOUT:
                reconnect("NanoNTRIP::run:: rx timeout - try to reconnect \n");
                break;
            case NR_ERROR:
                reconnect("NanoNTRIP::run:: error   - try to reconnect \n");
                break;
            case NR_STOP:
                m_running = false;
                m_onClientThread = false;
                return;
            default:
                break;
        }
        if (m_statusCallback) m_statusCallback(result);
        pause(pauseMs);
    }
    m_running = false;
    m_onClientThread = false;
}

int NanoNTRIP::process() {
    switch (m_param.mode) {
        case PM_RTP:
            return processRTP();
        case PM_UDP:
            return processUDP();
        default:
            return processHTTP();
    }
}

void NanoNTRIP::output(unsigned char* data, int length, bool isData, bool fragmented) {
    deliver(data, length, isData, fragmented, nullptr);
}

void NanoNTRIP::deliver(unsigned char* data, int length, bool isData, bool fragmented,
                        const char* verbosePrefix) {
    if (length <= 0) return;
    if (isData) {
        m_byteCount.fetch_add(static_cast<uint64_t>(length));
        noteConnected();
        m_attempt.dataBytes += static_cast<uint64_t>(length);
        const NtripFrameTypes::Taken taken = m_frameTypes.take(data, static_cast<size_t>(length));
        if (taken.frames > 0) {
            m_attempt.frames += taken.frames;
            m_frames.fetch_add(taken.frames);
        }
        if (taken.corrections > 0) {
            const int64_t now = m_clock.nowMs();
            if (m_attempt.corrections == 0) m_attempt.firstCorrectionMs = now;
            m_attempt.lastCorrectionMs = now;
            m_attempt.corrections += taken.corrections;
            m_corrections.fetch_add(taken.corrections);
        }
    }
    if (m_output != nullptr)
        m_output->write(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    if (m_rawLog != nullptr) {
        m_rawLog->write(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        m_rawLog->flush();
    }
    if (m_dataCallback) m_dataCallback(data, length, isData, fragmented, m_userData);
    if (m_param.verbose) {
        std::string dump;
        if (verbosePrefix != nullptr) dump += verbosePrefix;
        dump += "data size: " + std::to_string(length) + (fragmented ? " (fragmented)" : " ") + "\n\n";
        char hex[4];
        for (int i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof hex, "%02x ", data[i]);
            dump += hex;
            if (i % 16 == 7) dump += "  ";
            if (i % 16 == 15) dump += "\n";
        }
        dump += "\n\n";
        writeLine(stdout, dump);
    }
}

std::string NanoNTRIP::urlEncode(const char* text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char* p = text; *p != '\0' && out.size() < 125; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

int base64(const unsigned char* data, size_t n, char* out, int size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int written = 0;
    int length = 0;
    const auto put = [&](char c) {
        if (written < size - 1) out[written++] = c;
    };
    for (size_t i = 0; i < n; i += 3) {
        const size_t k = n - i < 3 ? n - i : 3;
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (k > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (k > 2) group |= static_cast<uint32_t>(data[i + 2]);
        put(kAlphabet[(group >> 18) & 0x3F]);
        put(kAlphabet[(group >> 12) & 0x3F]);
        put(k > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        put(k > 2 ? kAlphabet[group & 0x3F] : '=');
        length += 4;
    }
    if (written < size) out[written] = '\0';
    return length;
}

int NanoNTRIP::encode(char* out, int size, const char* user, const char* password) {
    if (*user == '\0' && *password == '\0') {
        if (size >= 1) out[0] = '\0';
        return 0;
    }
    const std::string input = std::string(user) + ":" + password;
    return base64(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, size);
}

bool contain(const char* data, int length, const char* text, int* position) {
    return contain(
        data, length, text, [](char c) { return c; }, position);
}

bool contain(const char* data, int length, const char* text, std::function<char(char)> map, int* position) {
    const int n = static_cast<int>(std::char_traits<char>::length(text));
    for (int i = 0; i + n <= length; ++i) {
        int k = 0;
        while (k < n && map(data[i + k]) == text[k]) ++k;
        if (k == n) {
            if (position != nullptr) *position = i + 1;
            return true;
        }
    }
    return false;
}

std::string printable(const char* data, int length) {
    std::string line;
    for (int i = 0; i < length && data[i] != '\r' && data[i] != '\n'; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        line += std::isprint(c) != 0 ? static_cast<char>(c) : '.';
    }
    return line;
}

void print(const char* data, int length) { writeLine(stderr, printable(data, length) + "\n"); }

bool readDecimal(const char* data, int length, int start, long long limit, long long& value, int& next) {
    value = 0;
    int i = start;
    while (i < length && data[i] >= '0' && data[i] <= '9') {
        value = value * 10 + (data[i] - '0');
        if (value > limit) return false;
        ++i;
    }
    next = i;
    return i > start;
}
