// What every receiver driver shares: the reader loop and thread, the one-byte step with NMEA mode,
// the GSV handler, the data rate and the echoed receiver commands.
#include "receiver/gnss_receiver.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "numeric/assertion.h"

namespace {

// Rest of a step without a byte that came right after another one (ms).
constexpr int64_t kEmptyPauseMs = 10;
// Steps of the reader loop between two looks at the message watch while bytes keep coming.
constexpr int kWatchSteps = 64;

}  // namespace

GNSSReceiver::GNSSReceiver(Stream* device)
    : m_device(device),
      m_clock(&platform::realClock()),
      m_link("GNSSReceiver", platform::realClock()),
      m_stampClock(&platform::bootClock()) {
    m_link.cutSilentAfter(kSilentLinkMs);
    m_link.describeLife(kLife, "");
}

GNSSReceiver::~GNSSReceiver() { stopThread(); }

bool GNSSReceiver::secondOfWeek(double tow, const char* where) {
    if (tow >= 0 && tow < 604800) return true;
    // One kind for every driver: a receiver link carries one driver's frames.
    if (!m_errorLines.due("GNSSReceiver:: receiver time no second of a week", std::cerr)) return false;
    std::ostringstream line;
    line << where << ":: receiver time " << std::setprecision(12) << tow
         << " s is no second of a week; frame refused\n";
    std::cerr << line.str() << std::flush;
    return false;
}

void GNSSReceiver::run() {
    GNSS_ASSERT(m_device, "m_device");
    m_running.store(true);
    loop();
}

void GNSSReceiver::watchMessages() {
    m_watchSteps = 0;
    if (m_errorLines.pending()) m_errorLines.flush();
    const int64_t now = m_clock->nowMs();
    // The reader's time since the last look: a longer gap (the process stopped, a step that held the
    // reader) is time in which bytes may have waited unread, not time they came without a message.
    const int64_t sinceLook = std::min(now - m_lastWatchMs, kLookGapMs);
    m_lastWatchMs = now;
    m_paceMs.store(m_link.paceMs(), std::memory_order_relaxed);
    const uint64_t bytes = m_bytes.load(std::memory_order_relaxed);
    if (m_messageSeen) {
        if (m_noMessageSpell) {
            // The spell ends: said when its beginning was, else counted (its length for the count line).
            const int64_t lastedMs = m_withoutMessageMs + sinceLook;
            if (m_noMessageSaid) {
                std::cerr << "GNSSReceiver:: valid messages from the receiver again after " +
                                 std::to_string(lastedMs / 1000) + " s\n"
                          << std::flush;
                m_spellLineMs = now;
            } else {
                m_unsaidSpellMs = lastedMs;
            }
        }
        m_messageSeen = false;
        m_noMessageSaid = false;
        m_noMessageSpell = false;
        m_bytesAtWatch = bytes;
        m_withoutMessageMs = -1;
    } else {
        const bool came = bytes != m_bytesAtWatch;
        m_bytesAtWatch = bytes;
        if (m_withoutMessageMs < 0 && came) m_withoutMessageMs = 0;  // they came since the last look
        if (m_withoutMessageMs >= 0) m_withoutMessageMs += sinceLook;
        if (came && !m_noMessageSpell && m_withoutMessageMs >= kNoMessageLimitMs) {
            m_noMessageSpell = true;
            ++m_unsaidSpells;
        }
    }
    // A line of the spells at most once a minute: the one going on, or the count of those that ended.
    if (m_unsaidSpells == 0 || now - m_spellLineMs < LinkKeeper::kCountLineMs) return;
    const std::string times = m_unsaidSpells == 1 ? "once" : std::to_string(m_unsaidSpells) + " times";
    if (m_noMessageSpell) {
        std::cerr << "GNSSReceiver:: the receiver link delivers bytes but no valid message for " +
                         std::to_string(m_withoutMessageMs / 1000) + " s" +
                         (m_unsaidSpells > 1 ? " (" + times + " since the last such line)" : std::string()) +
                         "\n"
                  << std::flush;
        m_noMessageSaid = true;
    } else {
        std::cerr << "GNSSReceiver:: the receiver link delivered bytes but no valid message " + times +
                         " since the last such line (the latest for " +
                         std::to_string(m_unsaidSpellMs / 1000) + " s), " +
                         (m_unsaidSpells == 1 ? "ended" : "each ended") + " by a valid message\n"
                  << std::flush;
    }
    m_unsaidSpells = 0;
    m_spellLineMs = now;
}

void GNSSReceiver::loop() {
    m_referenceMs.store(m_clock->nowMs());
    m_bytesAtWatch = m_bytes.load(std::memory_order_relaxed);
    m_withoutMessageMs = -1;
    m_lastWatchMs = m_clock->nowMs();
    while (m_running.load() && !m_device->eos()) {
        const gnss_msg_t r = process();
        // The drivers tell the link of every valid message as they take it (messageTaken, or
        // otherMessageTaken for one that is no life); an observation epoch also delivers a session.
        linkDelivered(r);
        if (++m_watchSteps >= kWatchSteps) {
            watchMessages();
            // Bytes that keep coming are no life of the link: a flood of garbage is cut as a silence.
            tendLink();
        }
        onLoopStatus(r);
        if (r == GNSS_MSG_EOS) {
            m_running.store(false);
        } else if (r == GNSS_MSG_ERROR && m_device->available() <= 0) {
            // a failing device rests; a busy one goes on with the bytes behind the error
            m_clock->sleepMs(10);
        }
        if (r != GNSS_MSG_EOS && !m_device->live()) {
            const int pause = replayPauseMs(r);
            if (pause > 0) m_clock->sleepMs(pause);
        }
    }
    m_errorLines.flush(true);
    m_running.store(false);
}

void GNSSReceiver::start(bool /*detach*/) {
    GNSS_ASSERT(m_device, "m_device");
    if (m_running.load()) return;              // a reader runs: refused
    if (m_thread.joinable()) m_thread.join();  // the last reader ended with its stream
    onStart();
    m_referenceMs.store(m_clock->nowMs());
    m_running.store(true);
    m_thread = std::thread([this] {
        try {
            loop();
        } catch (const std::exception& e) {
            std::cerr << std::string("receiver thread: ") + e.what() + "\n";
            m_running.store(false);
        } catch (...) {
            std::cerr << "receiver thread: unexpected error\n";
            m_running.store(false);
        }
    });
}

void GNSSReceiver::stop() { stopThread(); }

void GNSSReceiver::stopThread(int sleepWithoutThreadMs) {
    m_running.store(false);
    if (m_thread.joinable()) {
        m_thread.join();
    } else if (sleepWithoutThreadMs > 0) {
        m_clock->sleepMs(sleepWithoutThreadMs);
    }
}

int GNSSReceiver::datarate(bool reset) {
    const int64_t nowMs = m_clock->nowMs();
    const int64_t refMs = m_referenceMs.load();
    const int64_t elapsed = nowMs / 1000 - refMs / 1000;  // whole seconds, as calendar seconds would give
    const uint64_t total = m_bytes.load();
    const uint64_t bytes = total - m_bytesAtReference.load();
    const int rate = elapsed > 0 ? static_cast<int>(bytes / static_cast<uint64_t>(elapsed)) : 0;
    if (reset) {
        m_bytesAtReference.store(total);
        m_referenceMs.store(nowMs);
    }
    return rate;
}

gnss_msg_t GNSSReceiver::process() {
    GNSS_ASSERT(m_device, "m_device");
    char c = 0;
    if (readByte(&c) != 1) return noByte();
    const auto byte = static_cast<uint8_t>(c);
    onReceived(byte);
    return take(byte);
}

gnss_msg_t GNSSReceiver::noByte() {
    if (m_device->eos()) {
        m_status = GNSS_MSG_EOS;
        return m_status;
    }
    if (m_status != GNSS_MSG_NONE && m_status != GNSS_MSG_NMEA) resetFrame();
    m_status = GNSS_MSG_NONE;
    watchMessages();
    tendLink();
    afterStep();
    if (m_clock->nowMs() - m_emptyStepMs < kEmptyPauseMs) m_clock->sleepMs(kEmptyPauseMs);
    m_emptyStepMs = m_clock->nowMs();
    return m_status;
}

void GNSSReceiver::tendLink() {
    if (m_link.check(*m_device, m_bytes.load(std::memory_order_relaxed))) {
        resetFrame();
        m_nmeaMode = false;
        reconfigure();
    }
}

gnss_msg_t GNSSReceiver::take(uint8_t byte) {
    if (m_rawLog != nullptr) {
        const auto c = static_cast<char>(byte);
        m_rawLog->write(&c, 1);
    }
    countBytes(1);
    if (m_status != GNSS_MSG_NONE && m_status != GNSS_MSG_NMEA) resetFrame();
    m_status = step(byte);
    if (m_status >= 0) afterStep();
    return m_status;
}

gnss_msg_t GNSSReceiver::processBuffer(const uint8_t* buffer, unsigned length) {
    if (m_rawLog != nullptr) m_rawLog->write(reinterpret_cast<const char*>(buffer), length);
    countBytes(length);
    stampRead();
    // An error ends only its own frame: the bytes after it are framed and decoded as the one-byte
    // step would, and the epoch check runs after each completed message as it does there.
    gnss_msg_t last = GNSS_MSG_NONE;
    bool failed = false;
    for (unsigned i = 0; i < length;) {
        if (m_status != GNSS_MSG_NONE && m_status != GNSS_MSG_NMEA) resetFrame();
        if (!m_nmeaMode) {
            const size_t taken = absorb(buffer + i, length - i);
            if (taken > 0) {
                m_status = last = GNSS_MSG_NONE;
                i += static_cast<unsigned>(taken);
                continue;
            }
        }
        m_status = step(buffer[i++]);
        if (m_status < 0) {
            failed = true;
        } else if (m_status != GNSS_MSG_NONE) {
            linkDelivered(m_status);
            afterStep();
        }
        last = m_status;
    }
    afterStep();
    if (m_errorLines.pending()) m_errorLines.flush();
    return failed ? GNSS_MSG_ERROR : last;
}

gnss_msg_t GNSSReceiver::step(uint8_t byte) {
    if (m_nmeaMode) return nmeaStep(byte);
    const gnss_msg_t r = input(byte);
    if (r != GNSS_MSG_NMEA) return r;
    m_nmeaMode = true;
    if (!m_nmea) createNMEAParser();
    return nmeaStep(byte);
}

gnss_msg_t GNSSReceiver::nmeaEnd(int r) {
    m_nmeaMode = false;
    if (r == -1) return GNSS_MSG_ERROR;
    otherMessageTaken(kNmeaSentences);
    if (m_nmea->m_type != NanoNMEA::NMEA_GSV) return GNSS_MSG_NONE;
    if (m_flushRawLogOnGsv && m_rawLog != nullptr) m_rawLog->flush();
    return GNSS_MSG_GSV;
}

void GNSSReceiver::createNMEAParser() {
    m_nmea = std::make_unique<NanoNMEA>();
    m_nmea->setLineLimiter(&m_errorLines);
    m_nmea->m_callback = [this](NanoNMEA::system_t system, NanoNMEA::msg_t type, void* record, void*) {
        return gsvHandler(system, type, record);
    };
    m_nmea->m_userData = this;
}

bool GNSSReceiver::gsvHandler(NanoNMEA::system_t system, NanoNMEA::msg_t type, void* record) {
    if (system != NanoNMEA::TALKER_GP) return false;
    if (type != NanoNMEA::NMEA_GSV || record == nullptr) return true;
    const auto& gsv = *static_cast<const NanoNMEA::gsv_t*>(record);
    if (gsv.msgNo != gsv.numMsg || static_cast<size_t>(gsv.numSV) != gsv.sats.size()) return true;

    gnss_svnav_list& list = m_data.svnav;
    const bool later = m_epochWeek > list.week || (m_epochWeek == list.week && m_epochTow > list.tow);
    if (later) {
        for (gnss_svnav_t& e : list.data) {
            e.prn = -1;
            e.sat = -1;
        }
        list.count = 0;
        list.week = m_epochWeek;
        list.tow = m_epochTow;
        onGsvNewList();
    }
    for (const NanoNMEA::gsvsub_t& s : gsv.sats) {
        if (!validPrn(s.prn)) continue;  // ids outside GPS 1..32 are not stored
        const int index = s.prn - 1;
        gnss_svnav_t* entry = nullptr;
        for (int i = 0; i < list.count; ++i) {
            if (list.data[i].sat == index) {
                entry = &list.data[i];
                break;
            }
        }
        if (entry == nullptr) {
            if (list.count >= MAXSAT - 1) continue;  // the list takes 31 satellites from GSV
            entry = &list.data[list.count++];
            *entry = gnss_svnav_t{};
            entry->prn = s.prn;
            entry->sat = index;
        }
        entry->az = s.azimuth;
        entry->el = s.elevation;
    }
    onGsvApplied();
    return true;
}

void GNSSReceiver::notify(gnss_msg_t code, void* data) {
    stampRecord();
    if (m_callback && m_status >= 0) m_callback(code, data, m_userData);
}

void GNSSReceiver::reconfigure() {
    const std::vector<std::string> commands = m_sentCommands;
    m_sentCommands.clear();
    for (const std::string& text : commands) command(text);
}

void GNSSReceiver::command(const std::string& text) {
    m_sentCommands.push_back(text);
    configurationSent();
    std::cout << "> " + text;
    std::cout.flush();
    if (m_device != nullptr) m_device->write(text.data(), text.size());
    m_clock->sleepMs(50);
}
