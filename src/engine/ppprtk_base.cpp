// The engine's input side: locked queues in week-end-safe epoch order, the ephemeris store,
// antenna calibrations by PRN and DCB biases by PRN.
#include "engine/ppprtk_base.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "gnss/dcb.h"
#include "numeric/ndarray.h"

namespace pnt::v2 {

namespace {

constexpr double kSecondsPerWeek = 604800.0;

// Full GPS time of an ephemeris' toe.
double toeTime(const gnss_ephemeris_t& e) { return e.week * kSecondsPerWeek + e.toe; }

}  // namespace

PPPRTKBase::PPPRTKBase() {
    m_curGps.week = 0;
    m_curTrive.epoch = kNoEpoch;
    m_ephemeris.count = MAXGPS;
    m_ephemeris.span = kStoreSpan;
}

bool PPPRTKBase::isRolloverEpoch(unsigned a, unsigned b, unsigned c) { return 604799u - c < b && a < c; }

unsigned PPPRTKBase::rolloverEpoch(unsigned a, unsigned b, unsigned c) {
    return isRolloverEpoch(a, b, c) ? a + 604800u : a;
}

int64_t PPPRTKBase::alignedEpoch(unsigned a, unsigned b) {
    constexpr unsigned kWeek = 604800u;
    constexpr unsigned kHalfWeek = kWeek / 2;
    if (a >= kWeek || b >= kWeek) return rolloverEpoch(a, b, kRolloverMargin);
    return a < b && b - a > kHalfWeek ? int64_t{a} + kWeek : int64_t{a};
}

bool PPPRTKBase::isAfter(unsigned a, unsigned b) { return alignedEpoch(a, b) > alignedEpoch(b, a); }

bool PPPRTKBase::addEphemeris(const gnss_ephemeris_t* eph) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (eph == nullptr || !validPrn(eph->PRN)) return false;
    // Without a time the ephemeris can be neither ordered nor pruned (and must not replace one).
    if (!std::isfinite(eph->toe)) return false;

    // Judged against the receiver's own time, never against the newest ephemeris: one ephemeris
    // dated far ahead must not push the real ones out of the store.
    const double t = toeTime(*eph);
    const double now = liveReceiverTime();
    if (now >= 0 && !(t >= now - kEphemerisKeep && t <= now + kEphemerisAhead)) {
        reportRefusal(*eph, t);
        return false;
    }

    auto& list = m_ephemeris.eph[eph->PRN - 1];
    // Distance of a toe from the confirmed receiver time; without one, the older the farther.
    const auto distance = [now](double toe) { return now >= 0 ? std::fabs(toe - now) : -toe; };
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->IODE != eph->IODE) continue;
        if (t <= toeTime(*it)) return false;  // this issue, or an older one with the same IODE
        list.erase(it);                       // the IODE is reused by a newer ephemeris
        break;
    }
    list.push_back(*eph);
    if (list.size() <= kMaxEphemeridesPerPrn) return true;
    // Over the bound: the entry farthest from the receiver's time goes (ties: the one stored first).
    auto farthest = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (distance(toeTime(*it)) > distance(toeTime(*farthest))) farthest = it;
    }
    const bool keptNew = farthest != list.end() - 1;
    list.erase(farthest);
    return keptNew;
}

void PPPRTKBase::reportRefusal(const gnss_ephemeris_t& eph, double t) {
    // Counted in the host's time: the receiver's time is the peer's to set.
    if (!m_ephemerisRefusals.allow(m_clock->nowMs())) return;
    const double rx = liveReceiverTime();
    const double d = t - rx;
    std::ostringstream line;
    line << "PPPRTKBase::addEphemeris:: ephemeris of PRN " << eph.PRN << " (IODE " << eph.IODE << ", week "
         << eph.week << ", toe " << eph.toe << " s) refused: " << std::fixed << std::setprecision(0)
         << std::fabs(d) << std::defaultfloat << std::setprecision(6) << " s "
         << (d > 0 ? "ahead of" : "behind") << " the receiver time (week "
         << static_cast<long long>(std::floor(rx / kSecondsPerWeek)) << ", " << std::fmod(rx, kSecondsPerWeek)
         << " s)";
    if (const uint64_t unsaid = m_ephemerisRefusals.takeUnsaid(); unsaid > 0)
        line << "; " << unsaid << " more refused before it";
    line << '\n';
    std::cerr << line.str() << std::flush;
}

TimeKeeper::Judgement PPPRTKBase::addObservationData(const _gps_data* data) {
    if (data == nullptr) return {};
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The correction records' time is the witness the receiver's link cannot move.
    // Judged, with its witness, at the moment its bytes came.
    const int64_t at = m_receiverClock.judgedAt(data->arrivalMs);
    const TimeKeeper::Judgement judged =
        m_receiverClock.offer(data->week, data->tow, m_correctionClock.witnessAt(at), at);
    if (judged.restarted()) m_gpsQueue.clear();
    // A late or delayed epoch (far behind the receiver's live time or the corrections' time: a
    // backlog, a delay) moved the time followed but is no current epoch: it is neither solved nor
    // paired.
    if (!judged.moved()) {
        if (judged.verdict == TimeKeeper::Verdict::jumped) dropRecordsAhead();
        return judged;
    }
    m_gpsQueue.push_back(*data);
    if (data->week <= 0 && judged.weekKnown) {
        // An epoch sent without its week is queued in the week the keeper placed it in: an OSR of
        // week 0 would be computed for dates of 1980 (calibrations, troposphere day, tides).
        _gps_data& queued = m_gpsQueue.back();
        queued.week = static_cast<int>(std::floor(judged.time / kSecondsPerWeek));
        if (queued.obs.week <= 0) queued.obs.week = queued.week;
    }
    while (m_gpsQueue.size() > kMaxQueuedEpochs) m_gpsQueue.pop_front();
    // The time by which records are judged may have moved (a receiver set back, a first time).
    dropRecordsAhead();
    return judged;
}

double PPPRTKBase::liveReceiverTime() const {
    return m_receiverClock.confirmedTime() >= 0 ? m_receiverClock.carriedTime() : -1;
}

double PPPRTKBase::receiverTime() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return liveReceiverTime();
}

double PPPRTKBase::correctionTime() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_correctionClock.agreedTime();
}

void PPPRTKBase::setClock(platform::Clock& clock) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_clock = &clock;
}

void PPPRTKBase::setStepClock(const platform::Clock* clock) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_receiverClock.setClock(clock);
    m_correctionClock.setClock(clock);
}

PPPRTKBase::RecordReference PPPRTKBase::recordReference() const {
    RecordReference ref;
    if (m_receiverClock.confirmedTime() >= 0) {
        ref.keeper = &m_receiverClock;
    } else if (m_correctionClock.agreedTime() >= 0) {
        ref.keeper = &m_correctionClock;
        ref.receiver = false;
    } else if (m_receiverClock.time() >= 0) {
        ref.keeper = &m_receiverClock;
    }
    return ref;
}

namespace {

// s, seconds of week epoch ahead of seconds of week tow, on the nearer side of the week end
// (-302400 inclusive up to 302400); NaN for either outside a week.
double aheadInWeek(double epoch, double tow) {
    if (!(epoch >= 0 && epoch < kSecondsPerWeek && tow >= 0 && tow < kSecondsPerWeek)) return std::nan("");
    double d = epoch - tow;
    if (d >= kSecondsPerWeek / 2) d -= kSecondsPerWeek;
    if (d < -kSecondsPerWeek / 2) d += kSecondsPerWeek;
    return d;
}

}  // namespace

double PPPRTKBase::leadOf(uint32_t epoch, const RecordReference& ref) const {
    if (ref.keeper == nullptr) return std::nan("");
    // Each of the three times is the keeper's time followed, carried on by the host's clock while
    // its source is silent (the time itself without a clock).
    const double t = ref.keeper->carriedTime();
    if (!(t >= 0)) return std::nan("");
    return aheadInWeek(epoch, std::fmod(t, kSecondsPerWeek));
}

double PPPRTKBase::recordLead(uint32_t epoch) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return leadOf(epoch, recordReference());
}

bool PPPRTKBase::reachedBy(uint32_t epoch, const RecordReference& ref, double epochTow,
                           double maxAhead) const {
    if (epochTow >= 0) return aheadInWeek(epoch, epochTow) <= maxAhead;
    if (ref.keeper == nullptr) return true;  // nothing judges yet
    return leadOf(epoch, ref) <= maxAhead;
}

void PPPRTKBase::reportRecordRefusal(uint32_t epoch, double lead, const RecordReference& ref,
                                     const char* what) {
    if (!m_recordRefusals.allow(m_clock->nowMs())) return;
    const double t = ref.keeper->carriedTime();
    std::ostringstream line;
    line << "PPPRTKBase::addTriveData:: record " << epoch << ' ' << what << ": " << std::fixed
         << std::setprecision(0) << lead << " s ahead of the " << (ref.receiver ? "receiver" : "correction")
         << " time (";
    if (ref.keeper->weekKnown())
        line << "week " << static_cast<long long>(std::floor(t / kSecondsPerWeek)) << ", ";
    line << std::fmod(t, kSecondsPerWeek) << " s)";
    if (const uint64_t unsaid = m_recordRefusals.takeUnsaid(); unsaid > 0)
        line << "; " << unsaid << " more refused before it";
    line << '\n';
    std::cerr << line.str() << std::flush;
}

void PPPRTKBase::reportEpochOutsideWeek(uint32_t epoch) {
    if (!m_recordRefusals.allow(m_clock->nowMs())) return;
    std::ostringstream line;
    line << "PPPRTKBase::addTriveData:: record " << epoch << " refused: its epoch lies outside a week";
    if (const uint64_t unsaid = m_recordRefusals.takeUnsaid(); unsaid > 0)
        line << "; " << unsaid << " more refused before it";
    line << '\n';
    std::cerr << line.str() << std::flush;
}

void PPPRTKBase::dropRecordsAhead() {
    const RecordReference ref = recordReference();
    if (ref.keeper == nullptr) return;
    for (size_t i = m_triveQueue.size(); i-- > 0;) {
        const uint32_t epoch = m_triveQueue[i].epoch;
        const double lead = leadOf(epoch, ref);
        if (lead <= kRecordAhead) continue;  // a lead that cannot be computed drops the record
        const auto at = m_triveQueue.begin() + static_cast<std::ptrdiff_t>(i);
        m_triveQueue.erase(at, at + 1);
        reportRecordRefusal(epoch, lead, ref, "dropped from the queue");
    }
}

bool PPPRTKBase::admitRecord(const _trive_data& rec) {
    // No second of a week: no time to judge it by, ever (a decoder lets none through).
    if (!(rec.epoch < kSecondsPerWeek)) {
        reportEpochOutsideWeek(rec.epoch);
        return false;
    }
    // Judged, with its witness, at the moment its bytes came: its wait counts from then too.
    m_recordJudgedMs = m_correctionClock.judgedAt(rec.arrivalMs);
    m_recordJudged =
        m_correctionClock.offerTow(rec.epoch, m_receiverClock.witnessAt(m_recordJudgedMs), m_recordJudgedMs);
    m_recordReceiverTime =
        m_receiverClock.confirmedTime() >= 0 ? m_receiverClock.carriedTimeAt(m_recordJudgedMs) : -1;
    noteCorrectionDelay(m_recordJudged);
    dropRecordsAhead();
    const RecordReference ref = recordReference();
    if (ref.keeper == nullptr) return true;  // nothing judges yet
    const double lead = leadOf(rec.epoch, ref);
    if (lead <= kRecordAhead) return true;  // a lead that cannot be computed refuses
    reportRecordRefusal(rec.epoch, lead, ref, "refused");
    return false;
}

bool PPPRTKBase::recordCameLate(const TimeKeeper::Judgement& j) {
    // A record of a backlog (delivered faster than the host's pace behind the newest record time, or
    // far behind the records' live time after a silence), or never current (far behind the
    // receiver's time). A record only a little behind the records' live time is one of a link that
    // became slower or jitters: served; so is one at the floor their live time followed with it.
    return j.followed() && (j.stale() || j.backlog || j.lagAfterFollow() > kRecordLateLag);
}

bool PPPRTKBase::recordLateForTime(const TimeKeeper::Judgement& j, uint32_t epoch, double receiverTime) {
    if (recordCameLate(j)) return true;
    if (!(receiverTime >= 0)) return false;
    return aheadInWeek(epoch, std::fmod(receiverTime, kSecondsPerWeek)) < -TimeKeeper::kWitnessBound;
}

void PPPRTKBase::noteCorrectionDelay(const TimeKeeper::Judgement& j) {
    const int64_t now = m_clock->nowMs();
    // The records' live time followed their link's floor: a delay of the correction link, said from the
    // late bound on.
    if (j.delayFollowed() > TimeKeeper::kLateBound && m_recordFollows.allow(now)) {
        const uint64_t n = m_recordFollows.takeUnsaid() + 1;
        std::ostringstream line;
        line << std::fixed << std::setprecision(1)
             << "PPPRTKBase::addTriveData:: the correction records keep arriving " << j.delayFollowed()
             << " s behind their live time: their live time follows them (the correction link's delay rose";
        if (n > 1) line << "; " << n << " times since the last such line";
        line << ")\n";
        std::cerr << line.str() << std::flush;
    }
    // A delay of records that still give OSRs their time (a little late, not of a backlog) is no
    // delay for them.
    if (j.verdict == TimeKeeper::Verdict::delayed && recordCameLate(j)) {
        m_delayLines.count(now);
        if (!m_delayLines.due(now)) return;
        const platform::DelayLines::Said said = m_delayLines.say(now);
        // What made its records late: too far behind the receiver's time or their own best time, else
        // late behind their own live time (of a backlog, or waiting) for as long as a delay lasts.
        const TimeKeeper::Judgement::Cause cause = j.cause();
        const char* const behind = cause == TimeKeeper::Judgement::Cause::witness ? "the receiver's time"
                                   : cause == TimeKeeper::Judgement::Cause::best  ? "their own best time"
                                                                                  : "their own live time";
        std::ostringstream line;
        line << std::fixed << std::setprecision(1)
             << "PPPRTKBase::addTriveData:: the correction records arrive " << j.distance() << " s behind "
             << behind << ", more than " << std::defaultfloat << std::setprecision(6) << j.bound()
             << " s (a delay of the correction link): none gives an OSR its time while it lasts; " << said.items
             << (said.first ? " records so far\n" : " records since the last such line\n");
        std::cerr << line.str() << std::flush;
        return;
    }
    if (!j.moved()) return;
    // A current record ends the delay; the delays that ended are said at once after a long one, else
    // within a minute of the last line, however short they were.
    m_delayLines.end(now);
    if (!m_delayLines.endDue(now)) return;
    const platform::DelayLines::Ended ended = m_delayLines.sayEnd(now);
    std::ostringstream line;
    line << (ended.said ? "PPPRTKBase::addTriveData:: the correction records are current again after a delay of "
                          "their link: "
                        : "PPPRTKBase::addTriveData:: the correction records are current again after a delay of "
                          "their link of less than 10 s: ")
         << ended.items << " records of it";
    if (ended.delays > 1) line << " (" << ended.delays << " delays since the last such line)";
    line << "\n";
    std::cerr << line.str() << std::flush;
}

const PPPRTKBase::RecordNote* PPPRTKBase::noteOf(uint32_t epoch) const {
    const RecordNote* end = m_notes + m_noteCount;
    const RecordNote* at =
        std::find_if(m_notes, end, [epoch](const RecordNote& n) { return n.epoch == epoch; });
    return at != end ? at : nullptr;
}

bool PPPRTKBase::queuedEarly(uint32_t epoch) const {
    const RecordNote* note = noteOf(epoch);
    return note != nullptr && note->early;
}

void PPPRTKBase::setNote(const RecordNote& note) {
    if (const RecordNote* at = noteOf(note.epoch); at != nullptr) {
        m_notes[at - m_notes] = note;
        return;
    }
    if (m_noteCount == std::size(m_notes)) {
        std::move(m_notes + 1, m_notes + m_noteCount, m_notes);
        --m_noteCount;
    }
    m_notes[m_noteCount++] = note;
}

void PPPRTKBase::forgetNotesNotQueued() {
    RecordNote* end = std::remove_if(m_notes, m_notes + m_noteCount, [this](const RecordNote& n) {
        return std::none_of(m_triveQueue.begin(), m_triveQueue.end(),
                            [&n](const _trive_data& q) { return q.epoch == n.epoch; });
    });
    m_noteCount = static_cast<size_t>(end - m_notes);
}

bool PPPRTKBase::recordStillCurrent(uint32_t epoch, double epochTow) {
    const platform::Clock* stepClock = m_receiverClock.clock();
    if (stepClock == nullptr) return true;
    const RecordNote* note = noteOf(epoch);
    if (note == nullptr) {
        reportRecordNotUsed(epoch, "nothing is known of when it came");
        return false;
    }
    if (note->late) {
        reportRecordNotUsed(
            epoch, "it came late (a backlog of the correction link, or far behind the receiver's time)");
        return false;
    }
    // The wait counts from its coming, or, for a record that came ahead of the receiver (a receiver
    // link slower than the corrections), from the moment the receiver reached it: the receiver epoch
    // the step is made at, else the receiver's time carried on.
    double waited = static_cast<double>(stepClock->nowMs() - note->arrivedMs) / 1000.0;
    const double lead = epochTow >= 0 ? aheadInWeek(epoch, epochTow) : leadOf(epoch, recordReference());
    // Far behind the receiver epoch the step is made at (the receiver's time moved on since the record
    // came: a receiver back on its time while the caster stays behind): no OSR takes its time.
    if (std::isfinite(lead) && lead < -TimeKeeper::kWitnessBound) {
        std::ostringstream why;
        why << std::fixed << std::setprecision(1) << "it lies " << -lead
            << " s behind the receiver's time, more than " << std::defaultfloat << TimeKeeper::kWitnessBound
            << " s";
        reportRecordNotUsed(epoch, why.str());
        return false;
    }
    if (std::isfinite(lead)) waited = std::min(waited, -lead);
    if (!(waited > static_cast<double>(kRecordWaitMs) / 1000.0)) return true;
    std::ostringstream why;
    why << std::fixed << std::setprecision(1) << "it waited " << waited << " s for a receiver epoch";
    reportRecordNotUsed(epoch, why.str());
    return false;
}

void PPPRTKBase::reportRecordNotUsed(uint32_t epoch, const std::string& why) {
    if (!m_recordRefusals.allow(m_clock->nowMs())) return;
    std::ostringstream line;
    line << "PPPRTKBase::recordStillCurrent:: record " << epoch << " gives no OSR its time: " << why;
    if (const uint64_t unsaid = m_recordRefusals.takeUnsaid(); unsaid > 0)
        line << "; " << unsaid << " more refused before it";
    line << '\n';
    std::cerr << line.str() << std::flush;
}

bool PPPRTKBase::addTriveData(const _trive_data* rec, bool newerThanOldest) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (rec == nullptr) return false;
    if (!admitRecord(*rec)) return false;
    const unsigned N = rec->epoch;
    const RecordReference ref = recordReference();
    // Only a record the receiver has reached bars the ones not after it: a record ahead of it is one
    // the receiver cannot confirm yet (dated ahead, or the receiver was set back since it was taken).
    const bool currentBars =
        m_curTrive.epoch != kNoEpoch && reachedBy(m_curTrive.epoch, ref, -1, kRecordReach);
    if (currentBars && !isAfter(N, m_curTrive.epoch)) return false;
    if (newerThanOldest && !m_triveQueue.empty() &&
        reachedBy(m_triveQueue.front().epoch, ref, -1, kRecordReach) &&
        !isAfter(N, m_triveQueue.front().epoch))
        return false;
    forgetNotesNotQueued();
    const bool early = !reachedBy(N, ref, -1, kRecordReach);
    const platform::Clock* stepClock = m_receiverClock.clock();
    RecordNote note;
    note.epoch = N;
    note.early = early;
    note.late = recordLateForTime(m_recordJudged, N, m_recordReceiverTime);
    note.arrivedMs = stepClock != nullptr ? m_recordJudgedMs : 0;
    for (auto& q : m_triveQueue) {
        if (q.epoch != N) continue;
        if (early || !queuedEarly(N)) return false;
        // The one queued while it lay ahead gives way to the one sent once the receiver reached it.
        copyRecord(*rec, q);
        setNote(note);
        return true;
    }
    m_triveQueue.push_back(*rec);

    // Ascending epoch order. An insertion sort stays within bounds whatever the order relation does
    // across a week end.
    for (size_t i = 1; i < m_triveQueue.size(); ++i) {
        for (size_t j = i; j > 0 && !isAfter(m_triveQueue[j].epoch, m_triveQueue[j - 1].epoch); --j) {
            m_triveQueue.swapAt(j, j - 1);
        }
    }
    while (m_triveQueue.size() > kMaxQueuedRecords) m_triveQueue.pop_front();
    // A record older than every record of a full queue is dropped at once: it was not queued.
    const bool queued = std::any_of(m_triveQueue.begin(), m_triveQueue.end(),
                                    [N](const _trive_data& q) { return q.epoch == N; });
    if (queued) setNote(note);
    return queued;
}

bool PPPRTKBase::takeReachedRecord(_trive_data& to, double epochTow, double maxAhead) {
    const RecordReference ref = recordReference();
    size_t newest = m_triveQueue.size();
    for (size_t i = 0; i < m_triveQueue.size(); ++i) {
        if (!reachedBy(m_triveQueue[i].epoch, ref, epochTow, maxAhead)) continue;
        if (newest == m_triveQueue.size() || !isAfter(m_triveQueue[newest].epoch, m_triveQueue[i].epoch))
            newest = i;
    }
    if (newest == m_triveQueue.size()) return false;
    copyRecord(m_triveQueue[newest], to);
    for (size_t i = m_triveQueue.size(); i-- > 0;) {
        if (!reachedBy(m_triveQueue[i].epoch, ref, epochTow, maxAhead)) continue;
        const auto at = m_triveQueue.begin() + static_cast<std::ptrdiff_t>(i);
        m_triveQueue.erase(at, at + 1);
    }
    return true;
}

bool PPPRTKBase::anyRecordReached(double maxAhead, double epochTow) const {
    const RecordReference ref = recordReference();
    return std::any_of(m_triveQueue.begin(), m_triveQueue.end(),
                       [&](const _trive_data& q) { return reachedBy(q.epoch, ref, epochTow, maxAhead); });
}

size_t PPPRTKBase::reachedRecords(double maxAhead) const {
    const RecordReference ref = recordReference();
    size_t n = 0;
    while (n < m_triveQueue.size() && reachedBy(m_triveQueue[n].epoch, ref, -1, maxAhead)) ++n;
    return n;
}

size_t PPPRTKBase::gpsQueueSize() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_gpsQueue.size();
}

size_t PPPRTKBase::reachedQueueSize(double maxAhead) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return reachedRecords(maxAhead);
}

bool PPPRTKBase::recordReachedBy(double epochTow) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return epochTow >= 0 && anyRecordReached(kRecordReach, epochTow);
}

size_t PPPRTKBase::triveQueueSize() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_triveQueue.size();
}

bool PPPRTKBase::configure(const std::string& atxFile, double mjd, const std::string& antName) {
    m_mjd = mjd;
    m_atxFile = atxFile;
    m_antName = antName;
    return updateAPCV();
}

bool PPPRTKBase::updateAPCV() {
    if (m_atxFile.empty()) {
        std::cerr << "PPPRTKBase::updateAPCV:: ERROR: ANTEX file not specified; no antenna calibration\n";
        m_rcvAPCV.reset();
        m_satAPCV.assign(MAXGPS, apcv_t{});  // no correction for any satellite
        return false;
    }
    rinex::ANTEXReader reader;
    if (!reader.open(m_atxFile)) return false;
    // A damaged file (it can be replaced on disk while the service runs and is reloaded at a day
    // change) is reported in one line; the calibrations in use stay.
    try {
        reader.load();
    } catch (const std::exception& e) {
        std::ostringstream line;
        line << "PPPRTKBase::updateAPCV:: ERROR: " << e.what() << "; calibrations kept\n";
        std::cerr << line.str();
        return false;
    }

    if (m_antName.empty()) {
        m_rcvAPCV.reset();
        std::cout << "PPPRTKBase::updateAPCV:: rcv antenna not specified \n";
    } else {
        m_rcvAPCV = std::make_unique<apcv_t>();
        if (reader.find(m_antName, m_mjd, "", *m_rcvAPCV)) {
            std::ostringstream line;
            line << "PPPRTKBase::updateAPCV:: rcv APCV loaded for mjd=" << m_mjd << '\n';
            std::cout << line.str();
            printm(m_rcvAPCV->apc1, 1, 3, "apc1", false, false);
            printm(m_rcvAPCV->apc2, 1, 3, "apc2", false, false);
        } else {
            m_rcvAPCV.reset();
            std::ostringstream line;
            line << "PPPRTKBase::updateAPCV:: Not found rcv antenna,  " << m_antName << '\n';
            std::cout << line.str();
        }
    }

    std::ostringstream loaded;
    loaded << "PPPRTKBase::updateAPCV:: sat APCV loaded for mjd=" << m_mjd << '\n';
    std::cout << loaded.str();
    // One record per PRN 1..32; PRNs without a calibration get the all-zero record (the reader
    // lists them).
    m_satAPCV = reader.resolveGPS(m_mjd, -1, -1);
    m_satAPCV.resize(MAXGPS, apcv_t{});
    return true;
}

bool PPPRTKBase::configure(const std::string& dcbFile) {
    if (dcbFile.empty()) return false;
    rinex::DCBReader reader;
    if (!reader.open(dcbFile)) return false;
    try {
        reader.load();
    } catch (const std::exception& e) {
        std::ostringstream line;
        line << "PPPRTKBase::configure:: ERROR: " << e.what() << "; code biases kept\n";
        std::cerr << line.str();
        return false;
    }
    const auto n = reader.size(SYS_GPS);
    std::vector<double> table(static_cast<size_t>(n) * 3);
    reader.dcb2array(table.data(), SYS_GPS);

    auto biases = std::make_unique<double[]>(MAXGPS);
    std::fill(biases.get(), biases.get() + MAXGPS, kAbsent);
    for (size_t row = 0; row < static_cast<size_t>(n); ++row) {
        const double prn = table[3 * row];
        if (prn >= 1 && prn <= MAXGPS) biases[static_cast<int>(prn) - 1] = table[3 * row + 1];
    }
    m_gpsDCB = std::move(biases);
    return true;
}

void PPPRTKBase::copyRecord(const _trive_data& from, _trive_data& to) {
    static_assert(std::is_trivially_copyable_v<_trive_data> && std::is_standard_layout_v<_trive_data>,
                  "records are copied by parts");
    if (&from == &to) return;
    const int used = std::clamp(from.ssr.count, 0, TRIVE_MAXSAT);
    const int before = std::clamp(to.ssr.count, 0, TRIVE_MAXSAT);
    constexpr size_t head = offsetof(_trive_data, ssr);
    constexpr size_t tail = offsetof(_trive_data, ssr) + sizeof(trive_ssr_list_t);
    auto* d = reinterpret_cast<unsigned char*>(&to);
    const auto* s = reinterpret_cast<const unsigned char*>(&from);
    std::memcpy(d, s, head);
    std::memcpy(d + tail, s + tail, sizeof(_trive_data) - tail);
    to.ssr.count = from.ssr.count;
    std::copy(from.ssr.data, from.ssr.data + used, to.ssr.data);
    for (int k = used; k < before; ++k) to.ssr.data[k] = trive_ssr_t{};
}

}  // namespace pnt::v2
