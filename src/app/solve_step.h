// How the application joins its components: the receiver and RTCM callbacks, the write-only
// adapter that feeds caster bytes to an RTCM 3 parser, and the solve step that turns the newest
// receiver epoch and TRIVE record into OSR frames for the rover and into log lines.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <ostream>

#include "app/console_hold.h"
#include "correction/nano_rtcm3.h"
#include "correction/rtcm3_builder.h"
#include "engine/ssr2osr_converter.h"
#include "gnss/time_keeper.h"
#include "io/file_stream.h"
#include "io/line_limiter.h"
#include "io/stream.h"
#include "platform/clock.h"
#include "receiver/novatel.h"
#include "receiver/ublox.h"
#include "results/result_log.h"

// Write-only stream that hands every written chunk to an RTCM 3 parser.
class RTCM3Stream : public NullStream {
  public:
    explicit RTCM3Stream(NanoRTCM3* parser) : m_parser(parser) {}
    bool open() override { return true; }
    bool good() override { return m_parser != nullptr; }
    int64_t available() override { return 1; }
    int possible() override { return 256; }
    int64_t size() override { return 256; }
    // Passes the bytes to the parser; n, or 0 when the last byte ended in an error.
    int64_t write(const char* data, size_t n) override;
    bool eos() override { return false; }
    bool live() override;

    NanoRTCM3* m_parser;  // not owned
};

constexpr int64_t kRepeatReportMs = 60000;  // ms, least host time between two lines of one kind

// What the callbacks and the solve step write to, and the state of the solve step. The
// application has one (the result log and the hppos_/osr_ files are objects of static storage);
// tests make their own.
struct SolveContext {
    SolveContext() = default;
    SolveContext(ResultLog* log_, FileStream* pos, FileStream* osrFile, std::ostream* out_,
                 std::ostream* err_, std::function<double()> wall)
        : log(log_), logPOS(pos), logOSR(osrFile), out(out_), err(err_), wallSeconds(std::move(wall)) {}

    ResultLog* log = nullptr;             // the result log (ssrData_, ephem_ and the MAT lists)
    FileStream* logPOS = nullptr;         // hppos_ lines
    FileStream* logOSR = nullptr;         // osr_ lines
    std::ostream* out = nullptr;          // console output
    std::ostream* err = nullptr;          // console errors
    std::function<double()> wallSeconds;  // system clock, seconds since 1970 (console stamps)
    // The console, held for the length of each step (none: never held).
    ConsoleHold* console = nullptr;

    // Two solve steps never overlap: the whole step, from the converter's solve to the last log
    // line, runs under this lock (taken before the converter's own).
    std::mutex solveMutex;
    double sentOsrTime = -1;  // s, GPS time of the last OSR sent; negative: none
    // Events of the solve trigger, said (under solveMutex) at most once per kRepeatReportMs of the
    // host's monotonic clock lineClock, each kind in a line of its own that counts the events since
    // the last one.
    const platform::Clock* lineClock = &platform::realClock();
    platform::LineBudget repeats{1, kRepeatReportMs};  // repeated receiver epochs, OSR times already sent
    platform::LineBudget offTime{1, kRepeatReportMs};  // receiver epochs away from the receiver's time
    platform::LineBudget jumps{1, kRepeatReportMs};    // jumps of the receiver's time its epochs agreed on
    // Late receiver epochs (far behind the receiver's live time: a backlog of a stalled link or a
    // paused service), not solved: said once a backlog ends (or has gone on for kRepeatReportMs).
    struct Backlog {
        uint64_t epochs = 0;  // late epochs since the last line
        double minLag = 0;    // s, least lag behind the live time among them
        double maxLag = 0;    // s, largest lag
        int64_t firstMs = 0;  // ms of lineClock when the first of them came
    } backlog;
    // Backlog lines: at most one per kRepeatReportMs, with the count since the last (a link that hands
    // its bytes on in bursts late epochs at every burst, for as long as it lasts).
    platform::LineBudget backlogLines{1, kRepeatReportMs};
    // Receiver epochs arriving at a steady lag too far behind to be current (the corrections' time,
    // or without corrections the receiver's live time): the link's delay. Its lines and counts
    // (platform::DelayLines): said when a delay begins, at most one line a minute over the delays and
    // their ends, but always once a delay lasted 10 s; a delay that ends unsaid is said within a
    // minute.
    platform::DelayLines delay;
    // The receiver's live time following its link's floor (a delay said from kLateBound on): said
    // when it begins, then at most once per kRepeatReportMs with the count of follows since.
    platform::LineBudget follows{1, kRepeatReportMs};
    double movedTime = -1;        // s, the receiver time of the last epoch that moved it; negative: none
    bool movedWeekKnown = false;  // that time has a week
    // The u-blox high-precision position messages, judged by their own times: one hppos_ line per
    // epoch (receiver thread only).
    TimeKeeper hpposClock;
    bool osrDone = false;         // the first OSR with satellites was reported
    bool osrLineStarted = false;  // an osr_ line was written (the first one keeps the default format)
    gps_osr_t osr;                // read-out of the last solve
    _trive_data trive;            // read-out of the TRIVE record of the last solve
    pnt::v2::GridFits fits;       // read-out of the surfaces of its conversion (for the ssrData_ line)
    // The lines of TRIVE epochs that ended incomplete (" SMTs lost"), at most once a second on the
    // host's clock with the count of those held back; the parsers' threads take turns on the mutex.
    std::mutex lostLinesMutex;
    LineLimiter lostLines;
};

// The application's context, over the application's log objects.
SolveContext& applicationContext();

// Installs the RTCM callback into the parser. flag is handed to addTriveData.
void configureRTCM3(NanoRTCM3& parser, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                    bool flag);
void configureRTCM3(NanoRTCM3& parser, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                    bool flag, SolveContext& ctx);

// NovAtel: epoch mask 8, the two log commands, and the receiver callback.
void configureGPSReceiver(Novatel& receiver, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder);
void configureGPSReceiver(Novatel& receiver, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                          SolveContext& ctx);
// u-blox: the receiver callback only (nothing is sent to the receiver).
void configureGPSReceiver(UBlox& receiver, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder);
void configureGPSReceiver(UBlox& receiver, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                          SolveContext& ctx);

// The callbacks themselves (what configureRTCM3 and configureGPSReceiver install). Each receiver
// epoch solves once: the converter judges a position message by the receiver's time keeper, and
// only a message that moved the receiver's time (a step on from it, or a jump that the epochs after
// it agreed on) runs the step under timing g and h; a repeated frame, a jump not agreed on (yet), a
// message without a usable time and a late one (a step on, far behind the receiver's live time: a
// backlog) run nothing, late ones being said once per backlog. The NovAtel hppos_ line is written
// for every message that the time followed, late ones too. A u-blox high-precision position writes
// its hppos_ line when it moves the time of those messages (hpposClock). Under timing s, a step
// that a TRIVE record triggers never sends a second OSR of the time of the last one sent, and runs
// only when a receiver epoch is queued: a record that came before its epoch (a receiver link slower
// than the corrections), or while the receiver is silent, runs its step when the receiver epoch
// that reaches it comes. What ran no step is counted and said on the error stream at most once per
// kRepeatReportMs of wall time: repeats, epochs away from the receiver's time, and confirmed jumps,
// each in its line.
bool rtcmCallback(SolveContext& ctx, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                  bool flag, int type, int id, void* data, void* extra);
void receiverCallback(SolveContext& ctx, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                      bool novatel, gnss_msg_t code, void* data);

// One solve step.
void solve(pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder);
void solve(pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder, SolveContext& ctx);
