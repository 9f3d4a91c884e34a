// The receiver and RTCM callbacks, the RTCM 3 adapter stream and the solve step.
#include "app/solve_step.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "gnss/geodesy.h"
#include "gnss/gtime.h"
#include "platform/system_time.h"
#include "results/line_builder.h"
#include "results/result_lines.h"

int64_t RTCM3Stream::write(const char* data, size_t n) {
    const int result = m_parser->process(reinterpret_cast<const uint8_t*>(data), n);
    return result == RTCM3_ERROR ? 0 : static_cast<int64_t>(n);
}

bool RTCM3Stream::live() {
    return m_parser != nullptr && m_parser->stream() != nullptr && m_parser->stream()->live();
}

namespace {

constexpr int kTriveEpochComplete = 0;

void writeWhole(std::ostream& os, const std::string& text) { os << text << std::flush; }

// Written only while the file is open and without error.
void writeHpposLine(SolveContext& ctx, const _gps_data& gps) {
    if (ctx.logPOS == nullptr || !ctx.logPOS->good()) return;
    std::ostringstream line;
    line << static_cast<int>(gps.tow) << "\t" << std::fixed << std::setprecision(9);
    for (int k = 0; k < 3; ++k) line << std::setw(27) << gps.pos[k] << (k < 2 ? "\t" : "");
    line << "\n";
    const std::string s = line.str();
    ctx.logPOS->write(s.data(), s.size());
    ctx.logPOS->flush();
}

// Holds the console for the length of a step.
class HeldConsole {
  public:
    explicit HeldConsole(ConsoleHold* console) : m_console(console) {
        if (m_console != nullptr) m_console->hold();
    }
    ~HeldConsole() {
        if (m_console != nullptr) m_console->release();
    }
    HeldConsole(const HeldConsole&) = delete;
    HeldConsole& operator=(const HeldConsole&) = delete;

  private:
    ConsoleHold* m_console;
};

// The events of a kind to say now (the event at hand with those not said since the last line of the
// kind), or 0 when no line of the kind is due: the last one is less than kRepeatReportMs of the
// host's monotonic clock old.
uint64_t dueCount(const SolveContext& ctx, platform::LineBudget& kind) {
    if (ctx.err == nullptr || ctx.lineClock == nullptr) return 0;
    if (!kind.allow(ctx.lineClock->nowMs())) return 0;
    return kind.takeUnsaid() + 1;
}

// Says the counted repeats when their line is due.
void reportRepeats(SolveContext& ctx) {
    const uint64_t n = dueCount(ctx, ctx.repeats);
    if (n == 0) return;
    std::ostringstream line;
    line << "corvane::main::solve:: " << n << " repeated receiver epochs or OSR times not solved again\n";
    writeWhole(*ctx.err, line.str());
}

// Says the counted epochs away from the receiver's time when their line is due; `hostMeasured`:
// the converter's time keepers measure steps and agreement by the host's clock.
void reportOffTime(SolveContext& ctx, bool hostMeasured) {
    const uint64_t n = dueCount(ctx, ctx.offTime);
    if (n == 0) return;
    std::ostringstream line;
    line << "corvane::main::solve:: " << n
         << " receiver epochs away from the receiver's time not used (a jump is followed once "
         << TimeKeeper::kAgreeingFrames << " epochs in a row agree on it";
    if (hostMeasured) line << ", over " << TimeKeeper::kAgreeSpanMs / 1000 << " s of the host's clock";
    line << ")\n";
    writeWhole(*ctx.err, line.str());
}

// A receiver time as week and seconds of week (or seconds of an unknown week).
void writeReceiverTime(std::ostream& os, double t, bool weekKnown) {
    const double week = std::floor(t / TimeKeeper::kWeek);
    const double tow = t - week * TimeKeeper::kWeek;
    if (weekKnown)
        os << "week " << static_cast<long long>(week) << ", " << tow << " s";
    else
        os << tow << " s of an unknown week";
}

// Says the counted confirmed jumps, with the last one (to `judged`, from `from`), when their line is due.
void reportJump(SolveContext& ctx, const TimeKeeper::Judgement& judged, double from, bool fromWeekKnown) {
    const uint64_t n = dueCount(ctx, ctx.jumps);
    if (n == 0) return;
    std::ostringstream line;
    line << std::fixed << std::setprecision(3) << "corvane::main::solve:: receiver time jumped";
    if (from >= 0 && fromWeekKnown == judged.weekKnown) line << " by " << judged.time - from << " s";
    line << " to ";
    writeReceiverTime(line, judged.time, judged.weekKnown);
    line << ", agreed on by " << TimeKeeper::kAgreeingFrames
         << " epochs in a row (jumps since the last such line: " << n << ")\n";
    writeWhole(*ctx.err, line.str());
}

// Says the late receiver epochs counted since the last such line, if any, at most once per
// kRepeatReportMs (the count goes on into the next line).
void reportBacklog(SolveContext& ctx) {
    SolveContext::Backlog& b = ctx.backlog;
    if (b.epochs == 0) return;
    const int64_t now = ctx.lineClock != nullptr ? ctx.lineClock->nowMs() : 0;
    if (!ctx.backlogLines.allow(now)) return;
    ctx.backlogLines.takeUnsaid();
    if (ctx.err != nullptr) {
        std::ostringstream line;
        line << std::fixed << std::setprecision(1) << "corvane::main::solve:: " << b.epochs
             << " late receiver epochs not solved nor sent: " << b.minLag << " s to " << b.maxLag
             << " s behind the receiver's live time (a backlog of its link)\n";
        writeWhole(*ctx.err, line.str());
    }
    b = SolveContext::Backlog{};
}

// Counts a late receiver epoch into the backlog; a backlog that has gone on for kRepeatReportMs of
// the host's clock is said now.
void noteLate(SolveContext& ctx, double lag) {
    SolveContext::Backlog& b = ctx.backlog;
    const int64_t now = ctx.lineClock != nullptr ? ctx.lineClock->nowMs() : 0;
    if (b.epochs == 0) {
        b.firstMs = now;
        b.minLag = b.maxLag = lag;
    }
    ++b.epochs;
    b.minLag = std::min(b.minLag, lag);
    b.maxLag = std::max(b.maxLag, lag);
    if (now - b.firstMs >= kRepeatReportMs) reportBacklog(ctx);
}

// Counts a receiver epoch of a delay; says the delay by the rule of platform::DelayLines. The late
// epochs counted before it (the start of the delay, before it was seen to last) are of the delay, not
// a backlog.
void noteDelayed(SolveContext& ctx, const TimeKeeper::Judgement& judged) {
    const int64_t now = ctx.lineClock != nullptr ? ctx.lineClock->nowMs() : 0;
    if (!ctx.delay.active()) {
        ctx.delay.count(now, ctx.backlog.epochs);
        ctx.backlog = SolveContext::Backlog{};
    }
    ctx.delay.count(now);
    // A line says what made the epochs of the delay not current; a late epoch within it is counted.
    if (judged.verdict != TimeKeeper::Verdict::delayed) return;
    if (!ctx.delay.due(now)) return;
    const platform::DelayLines::Said said = ctx.delay.say(now);
    if (ctx.err == nullptr) return;
    // Too far behind the corrections' time: only how far apart the two lie is known (either link may
    // be the one late). Else the epochs lie behind the receiver's own time: too far behind the most
    // advanced time it showed, or late behind its live time for as long as a delay lasts.
    std::ostringstream line;
    line << std::fixed << std::setprecision(1);
    if (judged.cause() == TimeKeeper::Judgement::Cause::witness) {
        line << "corvane::main::solve:: the receiver's epochs and the corrections' time lie " << judged.distance()
             << " s apart, more than " << std::defaultfloat << std::setprecision(6) << judged.bound() << " s";
    } else {
        line << "corvane::main::solve:: the receiver's epochs arrive " << judged.distance()
             << " s behind the receiver's live time, more than " << std::defaultfloat << std::setprecision(6)
             << judged.bound() << " s (a delay of the receiver's link)";
    }
    line << ": none solved nor sent while it lasts; " << said.items
         << (said.first ? " epochs so far\n" : " epochs since the last such line\n");
    writeWhole(*ctx.err, line.str());
}

// Ends a delay going on; says the delays that ended when their line is due (at once after a long one,
// else within a minute of the last line), however short they were.
void endDelay(SolveContext& ctx) {
    const int64_t now = ctx.lineClock != nullptr ? ctx.lineClock->nowMs() : 0;
    ctx.delay.end(now);
    if (!ctx.delay.endDue(now)) return;
    const platform::DelayLines::Ended ended = ctx.delay.sayEnd(now);
    if (ctx.err == nullptr) return;
    std::ostringstream line;
    line << (ended.said ? "corvane::main::solve:: the receiver's epochs are current again after a delay: "
                        : "corvane::main::solve:: the receiver's epochs are current again after a delay of less "
                          "than 10 s: ")
         << ended.items << " epochs not solved nor sent";
    if (ended.delays > 1) line << " (" << ended.delays << " delays since the last such line)";
    line << "\n";
    writeWhole(*ctx.err, line.str());
}

// Says that the receiver's live time followed epochs arriving behind it for good (a delay of D s in
// one step or in many), when it begins and then at most once per kRepeatReportMs with the count.
void reportDelayFollowed(SolveContext& ctx, const TimeKeeper::Judgement& judged) {
    const uint64_t n = dueCount(ctx, ctx.follows);
    if (n == 0) return;
    std::ostringstream line;
    line << std::fixed << std::setprecision(1)
         << "corvane::main::solve:: the receiver's epochs keep arriving " << judged.delayFollowed()
         << " s behind its live time: the live time follows them (the link's delay rose";
    if (n > 1) line << "; " << n << " times since the last such line";
    line << ")\n";
    writeWhole(*ctx.err, line.str());
}

// Counts and says what the receiver's time keeper made of a position message; `triggers`: the
// message would run a step (timing g and h).
void noteJudgement(SolveContext& ctx, const TimeKeeper::Judgement& judged, bool triggers, bool hostMeasured) {
    std::lock_guard<std::mutex> step(ctx.solveMutex);
    switch (judged.verdict) {
        case TimeKeeper::Verdict::repeated:
            if (!triggers) return;
            reportRepeats(ctx);
            return;
        case TimeKeeper::Verdict::unconfirmed:
        case TimeKeeper::Verdict::unknown:
            reportOffTime(ctx, hostMeasured);
            return;
        case TimeKeeper::Verdict::late:
            // The live time may have followed the link's floor with this epoch (the oldest of a hand-on,
            // still late behind the floor).
            if (judged.delayFollowed() > TimeKeeper::kLateBound) {
                endDelay(ctx);
                reportDelayFollowed(ctx, judged);
            }
            // Within a delay, a late epoch is one more of it; else of a backlog, said by the distance
            // that made it late.
            if (ctx.delay.active())
                noteDelayed(ctx, judged);
            else
                noteLate(ctx, judged.distance());
            return;
        case TimeKeeper::Verdict::delayed:
            noteDelayed(ctx, judged);
            return;
        case TimeKeeper::Verdict::jumped:
            if (!judged.stale()) {
                endDelay(ctx);
                reportBacklog(ctx);
            }
            reportJump(ctx, judged, ctx.movedTime, ctx.movedWeekKnown);
            break;
        case TimeKeeper::Verdict::advanced:
            endDelay(ctx);
            reportBacklog(ctx);
            if (judged.delayFollowed() > TimeKeeper::kLateBound) reportDelayFollowed(ctx, judged);
            break;
    }
    ctx.movedTime = judged.time;
    ctx.movedWeekKnown = judged.weekKnown;
}

// One solve step: the converter's solve, the frames to the rover, then the step's lines and logs.
// fromCorrections: a TRIVE record triggered it (never a second OSR of the time last sent).
void solveStep(pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder, SolveContext& ctx,
               bool fromCorrections) {
    std::lock_guard<std::mutex> step(ctx.solveMutex);
    // The frames leave before the console lines of the step (the converter's and the encoder's
    // come before them), all written at its end: a slow or blocked console never delays the rover.
    HeldConsole held(ctx.console);
    // One step of the converter's solve mode, with copies of the new OSR and of the current TRIVE
    // record taken under the converter's lock.
    const bool ok = converter.solve(&ctx.osr, &ctx.trive, &ctx.fits);
    std::ostringstream stamp;
    stamp << std::fixed << std::setprecision(6) << "[" << ctx.wallSeconds() << "]";
    if (!ok) {
        writeWhole(*ctx.out, stamp.str() + "  no solution\n");
        return;
    }
    const gps_osr_t& osr = ctx.osr;
    if (osr.nsv <= 0) return;
    const double osrTime = gpstime2seconds(osr.week, osr.tow);
    if (fromCorrections && osrTime == ctx.sentOsrTime) {
        reportRepeats(ctx);
        return;
    }
    ctx.sentOsrTime = osrTime;
    if (!ctx.osrDone) {
        ctx.osrDone = true;
        writeWhole(*ctx.err,
                   "corvane::main::solve:: SSR2OSR conversion OK, nsv =  " + std::to_string(osr.nsv) + "\n");
    }
    encoder.build(1005, &osr);
    encoder.build(1075, &osr);

    std::ostringstream console;
    console << std::fixed << std::setprecision(6);
    console << stamp.str() << "  nsv: " << osr.nsv << "\n";
    const bool osrLog = ctx.logOSR != nullptr && ctx.logOSR->good();
    std::string line;
    LineBuilder osrLine(line);
    if (osrLog) {
        // The first line has the seconds of week in a stream's default format (%g); later lines in
        // fixed notation with 9 decimals. The values are right-aligned in 27 characters, 9 decimals.
        line.reserve(64 + 160 * static_cast<size_t>(std::min(osr.nsv, 32)));
        if (ctx.osrLineStarted)
            osrLine.fixed(osr.tow);
        else
            osrLine.general(osr.tow);
        osrLine.tab();
        osrLine.natural(ctx.trive.epoch);
        osrLine.tab();
        osrLine.integer(osr.nsv);
        osrLine.tab();
        ctx.osrLineStarted = true;
    }
    for (int i = 0; i < osr.nsv && i < 32; ++i) {
        const int prn = osr.prn[i];
        if (prn < 1 || prn > 32) continue;
        const int k = prn - 1;
        console << "   prn: " << prn << ", l1pr=" << osr.l1pr[k] << ", l1cp=" << osr.l1cp[k]
                << ", l2pr=" << osr.l2pr[k] << ", l2cp=" << osr.l2cp[k] << "\n";
        if (osrLog) {
            osrLine.integer(prn);
            osrLine.tab();
            for (double v : {osr.l1pr[k], osr.l1cp[k], osr.l2pr[k], osr.l2cp[k]}) {
                osrLine.wideWhole(v);
                osrLine.tab();
            }
        }
    }
    writeWhole(*ctx.out, console.str());
    if (osrLog) {
        osrLine.end();
        ctx.logOSR->write(line.data(), static_cast<std::streamsize>(line.size()));
        ctx.logOSR->flush();
    }

    // ssrData_ line at the reference position (the log skips it without text logs or without a
    // usable position).
    if (ctx.log != nullptr) {
        const double xyz[3] = {osr.x, osr.y, osr.z};
        ctx.log->logSSR(xyz, ctx.trive, converter.m_interpMode, converter.m_gridList, &ctx.fits);
    }
}

// Runs a solve step, then once more when both converter queues still hold items.
void solveWithSecondRule(SolveContext& ctx, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                         bool fromCorrections) {
    solveStep(converter, encoder, ctx, fromCorrections);
    if (converter.gpsQueueSize() == 0) return;
    if (converter.triveQueueSize() != 0) solveStep(converter, encoder, ctx, fromCorrections);
}

}  // namespace

SolveContext& applicationContext();

bool rtcmCallback(SolveContext& ctx, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                  bool flag, int type, int /*id*/, void* data, void* extra) {
    if (type != 4055 && type != 4060) return true;
    if (data == nullptr || extra == nullptr) return true;
    const auto* rec = static_cast<const _trive_data*>(data);
    const int status = *static_cast<const int*>(extra);
    {
        std::lock_guard<std::mutex> lines(ctx.lostLinesMutex);
        if (status != kTriveEpochComplete) {
            if (!ctx.lostLines.due(" SMTs lost", *ctx.out)) return true;
            std::ostringstream line;
            line << " SMTs lost: 0x" << std::hex << rec->received << std::dec << ": ";
            for (int s = 0; s <= 8; ++s)
                if (((rec->received ^ rec->expected) >> s) & 1u) line << (s + 1) << ", ";
            line << "\n";
            writeWhole(*ctx.out, line.str());
            return true;
        }
        if (ctx.lostLines.pending()) {
            ctx.lostLines.flush();  // the count of the lines held back, once their second has passed
            *ctx.out << std::flush;
        }
    }
    converter.addTriveData(rec, flag);
    // A record-timed step needs a receiver epoch to make its OSR at: a record that comes before the
    // epoch it belongs to (a receiver link slower than the corrections) waits for that epoch, whose
    // arrival runs the step (receiverCallback), and so does every record while the receiver is silent.
    if (converter.m_timingRef == pnt::v2::TIMING_SSR && converter.gpsQueueSize() > 0)
        solveWithSecondRule(ctx, converter, encoder, true);
    return true;
}

void receiverCallback(SolveContext& ctx, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                      bool novatel, gnss_msg_t code, void* data) {
    if (data == nullptr) return;
    switch (code) {
        case GNSS_MSG_EPH: {
            const auto* eph = static_cast<const gnss_ephemeris_t*>(data);
            if (converter.addEphemeris(eph) && ctx.log != nullptr) ctx.log->logEphemeris(*eph);
            break;
        }
        case GNSS_MSG_POS: {
            const auto* gps = static_cast<const _gps_data*>(data);
            const bool triggers = converter.m_timingRef == pnt::v2::TIMING_GPS ||
                                  converter.m_timingRef == pnt::v2::TIMING_SSR_AT_GPS;
            // Queued only when it moved the receiver's time: each receiver epoch solves once.
            const TimeKeeper::Judgement judged = converter.addObservationData(gps);
            noteJudgement(ctx, judged, triggers, converter.stepClock() != nullptr);
            // Under timing s, an epoch that reaches a record waiting for it runs that record's step.
            const bool waitedFor = !triggers && judged.moved() &&
                                   converter.m_timingRef == pnt::v2::TIMING_SSR &&
                                   converter.recordReachedBy(std::fmod(judged.time, TimeKeeper::kWeek));
            if (judged.moved() && (triggers || waitedFor))
                solveWithSecondRule(ctx, converter, encoder, waitedFor);
            if (novatel && judged.followed()) writeHpposLine(ctx, *gps);
            break;
        }
        case GNSS_MSG_HPPOS: {
            if (novatel) break;
            const auto* gps = static_cast<const _gps_data*>(data);
            if (ctx.hpposClock.offer(gps->week, gps->tow).followed()) writeHpposLine(ctx, *gps);
            break;
        }
        default:
            break;
    }
}

void configureRTCM3(NanoRTCM3& parser, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                    bool flag) {
    configureRTCM3(parser, converter, encoder, flag, applicationContext());
}

void configureRTCM3(NanoRTCM3& parser, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                    bool flag, SolveContext& ctx) {
    parser.setCallback([&ctx, &converter, &encoder, flag](int type, int id, void* data, void* extra, void*) {
        return rtcmCallback(ctx, converter, encoder, flag, type, id, data, extra);
    });
    parser.setUser(nullptr);
}

void configureGPSReceiver(Novatel& receiver, pnt::v2::SSR2OSRConverter& converter,
                          NanoRTCM3Builder& encoder) {
    configureGPSReceiver(receiver, converter, encoder, applicationContext());
}

void configureGPSReceiver(Novatel& receiver, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                          SolveContext& ctx) {
    receiver.m_logFlags = 8;
    receiver.configure(std::string("log bestposb ontime 1\r\n"));
    receiver.configure(std::string("log gpsephemb ontime 5\r\n"));
    receiver.m_callback = [&ctx, &converter, &encoder](gnss_msg_t code, void* data, void*) {
        receiverCallback(ctx, converter, encoder, true, code, data);
    };
}

void configureGPSReceiver(UBlox& receiver, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder) {
    configureGPSReceiver(receiver, converter, encoder, applicationContext());
}

void configureGPSReceiver(UBlox& receiver, pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder,
                          SolveContext& ctx) {
    receiver.m_callback = [&ctx, &converter, &encoder](gnss_msg_t code, void* data, void*) {
        receiverCallback(ctx, converter, encoder, false, code, data);
    };
}

void solve(pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder) {
    solve(converter, encoder, applicationContext());
}

void solve(pnt::v2::SSR2OSRConverter& converter, NanoRTCM3Builder& encoder, SolveContext& ctx) {
    solveStep(converter, encoder, ctx, false);
}
