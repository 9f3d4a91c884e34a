// The engine's locked input side: receiver epochs and TRIVE records queued by the input threads,
// the GPS ephemeris store, antenna calibrations for the current day, DCB biases, and the
// conversions of an epoch and a record into per-PRN arrays with IODE matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/blobs.h"
#include "engine/convert_gps_time.h"
#include "engine/cycle_slip_detector.h"
#include "engine/grid_interpolation.h"
#include "gnss/antex.h"
#include "gnss/gnssdef.h"
#include "gnss/time_keeper.h"
#include "gnss/trive.h"
#include "numeric/ndarray.h"
#include "platform/clock.h"

namespace pnt::v2 {

// A queue of at most N records, oldest first, in storage taken once (at the first push) and kept:
// pushing copies into a free slot, and dropping, clearing and reordering move only slot numbers,
// so that neither a push nor a hand-over takes memory from the heap. One more slot than N lets
// a push come before the trimming to N; a push into a queue that holds N + 1 drops the oldest.
template <typename T, size_t N>
class RecordQueue {
  public:
    static constexpr size_t kSlots = N + 1;

    template <typename Q, typename V>
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = V*;
        using reference = V&;

        Iterator() = default;
        Iterator(Q* q, size_t pos) : m_q(q), m_pos(pos) {}
        V& operator*() const { return (*m_q)[m_pos]; }
        V* operator->() const { return &(*m_q)[m_pos]; }
        Iterator& operator++() {
            ++m_pos;
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++m_pos;
            return old;
        }
        Iterator operator+(difference_type n) const {
            return Iterator(m_q, static_cast<size_t>(static_cast<difference_type>(m_pos) + n));
        }
        difference_type operator-(const Iterator& o) const {
            return static_cast<difference_type>(m_pos) - static_cast<difference_type>(o.m_pos);
        }
        bool operator==(const Iterator& o) const { return m_pos == o.m_pos; }
        bool operator!=(const Iterator& o) const { return m_pos != o.m_pos; }
        size_t position() const { return m_pos; }

      private:
        Q* m_q = nullptr;  // the queue
        size_t m_pos = 0;  // position from the oldest record
    };
    using iterator = Iterator<RecordQueue, T>;
    using const_iterator = Iterator<const RecordQueue, const T>;

    RecordQueue() {
        for (size_t k = 0; k < kSlots; ++k) m_order[k] = k;
    }
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }

    // Record at position i from the oldest (i < size()).
    T& operator[](size_t i) { return m_slots[slot(i)]; }
    const T& operator[](size_t i) const { return m_slots[slot(i)]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[m_size - 1]; }
    const T& back() const { return (*this)[m_size - 1]; }

    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, m_size); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }

    void push_back(const T& rec) {
        if (!m_slots) m_slots = std::make_unique<T[]>(kSlots);
        if (m_size == kSlots) pop_front();
        m_slots[slot(m_size)] = rec;
        ++m_size;
    }
    void pop_front() {
        if (m_size == 0) return;
        m_head = (m_head + 1) % kSlots;  // the slot falls behind the newest: free
        --m_size;
    }
    void clear() { m_size = 0; }
    // Exchanges the records at positions i and j (slot numbers only).
    void swapAt(size_t i, size_t j) {
        std::swap(m_order[(m_head + i) % kSlots], m_order[(m_head + j) % kSlots]);
    }
    // Removes the records of positions [first, last); the later ones move up.
    void erase(const_iterator first, const_iterator last) {
        erasePositions(first.position(), last.position());
    }
    void erase(iterator first, iterator last) { erasePositions(first.position(), last.position()); }

  private:
    size_t slot(size_t i) const { return m_order[(m_head + i) % kSlots]; }
    void erasePositions(size_t first, size_t last) {
        if (last > m_size) last = m_size;
        if (first >= last) return;
        const size_t n = last - first;
        // Rotate the slot numbers of [first, size) left by n: the erased slots end up free.
        for (size_t r = 0; r < n; ++r) {
            const size_t freed = m_order[(m_head + first) % kSlots];
            for (size_t i = first; i + 1 < m_size; ++i) {
                m_order[(m_head + i) % kSlots] = m_order[(m_head + i + 1) % kSlots];
            }
            m_order[(m_head + m_size - 1) % kSlots] = freed;
        }
        m_size -= n;
    }

    std::unique_ptr<T[]> m_slots;  // kSlots records once the first one is pushed
    size_t m_order[kSlots];  // slot of each position, from m_head on, around; free slots after the newest
    size_t m_head = 0;       // position of the oldest record in m_order
    size_t m_size = 0;       // records queued
};

// What the shared first steps of a per-epoch computation found (PPPRTKBase::prepareEpoch).
enum class epoch_check_t {
    ok,              // the epoch goes on, with the ephemerides chosen
    fewEphemerides,  // the store holds the ephemerides of fewer than four PRNs
    noIode,          // the SSR holds no orbit correction
    fewMatched,      // fewer than four PRNs have an ephemeris of the SSR's IODE
};

// Settings of the shared first steps of a per-epoch computation.
struct epoch_steps_t {
    const char* name = "";               // class name that opens the change-of-day line
    CycleSlipDetector* slips = nullptr;  // detector fed with the epoch's phases
    ConvertGPSTime* time = nullptr;      // time block set to the epoch
    bool requireIode = false;            // refuse an SSR without any orbit correction
    bool matchIode = true;               // only ephemerides whose IODE equals the SSR's
};

// Epoch order: TRIVE epochs and GPS seconds of week compare circularly, an epoch being after another
// when it is ahead of it by less than half a week (so an epoch in the first seconds of a week is after
// one in the last seconds of the week before, however long the gap across the week end).
class PPPRTKBase {
  public:
    static constexpr unsigned kRolloverMargin = 50;  // s, week-end margin of the epoch order
    static constexpr double kStoreSpan = 432000;     // s, span value of the ephemeris store
    // Ephemerides kept per PRN (a day and more of two-hourly uploads): beyond it the one farthest
    // from the receiver's time goes.
    static constexpr size_t kMaxEphemeridesPerPrn = 16;
    static constexpr size_t kMaxQueuedEpochs = 64;   // newest receiver epochs kept in the queue
    static constexpr size_t kMaxQueuedRecords = 32;  // newest TRIVE records kept in the queue
    // s, ephemerides whose toe lies more than this behind the receiver time are refused.
    static constexpr double kEphemerisKeep = 432000;
    // s, ephemerides whose toe lies more than this ahead of the receiver time are refused. A broadcast
    // toe lies within hours of the time it is sent; the day and a half also takes a day's navigation
    // file handed over before its first epoch.
    static constexpr double kEphemerisAhead = 129600;
    static constexpr int64_t kRefusalWindowMs = 60000;  // ms of the host's clock, window of the refusal lines
    static constexpr int kRefusalLines = 4;             // refusal lines of a kind said at most per window
    // s, a TRIVE record whose epoch lies more than this ahead of the receiver's time (carried on by
    // the host's clock while the receiver is silent) is refused. A record trails the receiver epoch
    // of its second by the seconds it takes to reach the service; the bound leaves room for a
    // receiver that reports a few times a minute. A record within it but ahead of the receiver is
    // held in the queue (kRecordReach).
    static constexpr double kRecordAhead = 30;
    // s, how far a record's epoch may lie ahead of the receiver and still count as reached: the
    // receiver-timed and record-timed hand-overs take only the records the receiver has reached
    // (a receiver epoch stamped a fraction of a second before the record's second, the record-timed
    // step stamping the record's second), so that no OSR is stamped more than this ahead of the
    // receiver epoch it is made at. The later ones stay queued, held until the receiver reaches them.
    // The paired solves hold a record until it lies within their staleness of the receiver's time.
    // Half a second: the record of the next second is never taken at the epoch before it, where a
    // record dated ahead would take the place of the one due.
    static constexpr double kRecordReach = 0.5;
    static constexpr uint32_t kNoEpoch = 0xFFFFFFFF;  // epoch of a TRIVE record that holds none

    PPPRTKBase();
    ~PPPRTKBase() = default;
    PPPRTKBase(const PPPRTKBase&) = delete;
    PPPRTKBase& operator=(const PPPRTKBase&) = delete;

    // Stores a copy of a GPS ephemeris (PRN 1..32) keyed on PRN, IODE and toe with week: the same
    // issue is refused, a newer one reusing a stored IODE replaces it. Once the receiver's time is
    // confirmed (receiverTime), an ephemeris whose toe lies more than kEphemerisKeep behind the
    // receiver's live time (liveReceiverTime) or kEphemerisAhead ahead of it is refused with a line
    // on standard error (at most kRefusalLines per kRefusalWindowMs of the host's clock; the others
    // are counted into the next line). Before that, everything is kept. A PRN keeps at most
    // kMaxEphemeridesPerPrn entries: beyond it the entry whose toe lies farthest from the
    // receiver's live time goes (without one: the oldest toe), which may be the new one. Nothing
    // else removes an entry: the receiver's time, however it moves, deletes none (the epoch's
    // ephemeris is chosen by its time, findcloset). False when refused or not kept.
    bool addEphemeris(const gnss_ephemeris_t* eph);
    // Judges a receiver epoch's time by the receiver's time keeper and queues a copy of the epoch
    // when the time moved to it (a step on, or a jump its next epochs agreed on; a confirmed jump
    // first drops the epochs queued before it); a repeat, an unconfirmed jump, an epoch without a
    // time and a late epoch (far behind the receiver's live time: a backlog) are not queued. The
    // oldest are dropped beyond kMaxQueuedEpochs. The queued records that lie more than
    // kRecordAhead ahead of the live time are dropped (a line each, limited as the refusals).
    TimeKeeper::Judgement addObservationData(const _gps_data* data);
    // s, the receiver's live time once its time is confirmed (weeks x 604800 + seconds of week;
    // liveReceiverTime); negative while none.
    double receiverTime();
    // s, the time of the TRIVE records' epochs once consecutive records agree on it (seconds of week
    // counted in weeks of the records' own, without a known week); negative while none.
    double correctionTime();
    // Queues a copy of a complete TRIVE epoch that the records' time keeper has seen (admitRecord:
    // a record outside a week, or more than kRecordAhead ahead of the receiver's time, is refused
    // with a line) and that is newer than the current record (and, with the flag, than the oldest
    // queued one) and not queued yet; ascending epoch order; the oldest are dropped beyond
    // kMaxQueuedRecords. Only records the receiver has reached (kRecordReach) bar others: a current
    // record or an oldest queued one ahead of the time by which records are judged bars nothing,
    // and a record queued while it lay ahead gives way to one of its epoch that comes once the
    // receiver has reached it (the one sent in its time). True when queued.
    bool addTriveData(const _trive_data* rec, bool newerThanOldest);
    // s, how far seconds of week lie ahead of the time by which records are judged, the live time
    // carried on by the host's clock (TimeKeeper::carriedTime): the receiver's once its time is
    // confirmed; without that, the records' agreed time (correctionTime); without either, the
    // receiver time followed so far (its first epochs). NaN without any, or for an epoch outside a
    // week.
    double recordLead(uint32_t epoch);
    // The host's clock by which the refusal lines are limited (the steady clock unless set); it
    // must outlive the engine.
    void setClock(platform::Clock& clock);
    // The host clock by which both time keepers (the receiver's epochs, the TRIVE records) measure
    // a step and the agreement on a jump, and carry their times on (TimeKeeper::setClock); null
    // (the default): by the frames alone, for callers that feed recorded data faster than real
    // time. The service gives the host's clock that counts a suspend too. It must outlive the
    // engine.
    void setStepClock(const platform::Clock* clock);
    const platform::Clock* stepClock() const { return m_receiverClock.clock(); }

    // True when b lies in the last c seconds of a week and a in the first c seconds.
    static bool isRolloverEpoch(unsigned a, unsigned b, unsigned c);
    // a + 604800 when isRolloverEpoch(a, b, c), else a.
    static unsigned rolloverEpoch(unsigned a, unsigned b, unsigned c);
    // Seconds of week a as a count comparable with b: a + 604800 when a is ahead of b across the week
    // end (b - a > 302400), else a; so alignedEpoch(a, b) - alignedEpoch(b, a) is the time from b to a,
    // in (-302400, 302400]. Epochs outside 0..604799 (no seconds of week) go by rolloverEpoch with
    // kRolloverMargin.
    static int64_t alignedEpoch(unsigned a, unsigned b);

    // Stores the ANTEX path, the day and the receiver antenna name, then loads the calibrations.
    bool configure(const std::string& atxFile, double mjd, const std::string& antName);
    // Loads the receiver calibration and the 32 satellite calibrations (by PRN) valid at m_mjd.
    bool updateAPCV();
    // Loads the GPS code biases of a DCB file into m_gpsDCB (by PRN).
    bool configure(const std::string& dcbFile);

    // Copies a TRIVE record into to as an assignment does, moving only the satellite entries in
    // use (and resetting those to used beyond them) instead of the whole 64-entry table: the same
    // result when the entries past the count are free in both records, as reset() and
    // trive_ssr_list_t::next() leave them.
    static void copyRecord(const _trive_data& from, _trive_data& to);

    // ms of the host's clock: the longest a record may wait in the queue for a record-timed step that
    // stamps an OSR with its time (a record-timed step comes with the receiver epoch that reaches it,
    // within a second or two; a record held longer, across a pause or a stall, is stale).
    static constexpr int64_t kRecordWaitMs = 3000;
    // s: a record followed more than this behind the records' live time came with a backlog (the
    // first records after a silence of the caster's link longer than its jitter); one less far behind
    // is of a link that became slower, or jitters by up to about 2.5 s, and is served.
    static constexpr double kRecordLateLag = 3.0;
    // True when a record of epoch (seconds of week), judged j by the records' time keeper on its
    // coming, gives no OSR its time: it came late (in a backlog of its link, far behind its own live
    // time, or never current), or it lay more than TimeKeeper::kWitnessBound behind the receiver's live
    // time then (receiverTime, s; negative: unknown), whichever of the two streams moved.
    static bool recordLateForTime(const TimeKeeper::Judgement& j, uint32_t epoch, double receiverTime);
    // True when the record of epoch, just taken from the queue by a record-timed step made at the
    // receiver epoch at seconds of week epochTow (negative: none), may give the OSR its time: it came
    // as a current record (not in a backlog of its link, nor far behind the receiver's time), lies at
    // most TimeKeeper::kWitnessBound behind the receiver epoch the step is made at, and waited at most
    // kRecordWaitMs, counted from its coming or, for a record that came ahead of the
    // receiver, from the receiver's reaching it. Without a step clock (recorded data fed faster than
    // real time) always true. Otherwise says (limited as the refusals) why not. The caller holds the
    // lock.
    bool recordStillCurrent(uint32_t epoch, double epochTow);

    size_t gpsQueueSize();
    size_t triveQueueSize();
    // Queued records, from the oldest, that a paired solve may take (reachedRecords), under the lock.
    size_t reachedQueueSize(double maxAhead);
    // True when a queued record lies at most kRecordReach ahead of a receiver epoch at seconds of
    // week epochTow (a record that came before the epoch it belongs to), under the lock.
    bool recordReachedBy(double epochTow);
    const _trive_data& currentTrive() const { return m_curTrive; }

    // Receiver epoch to per-PRN arrays (phases in metres when asked; rounding 1 or 2 to 0.001).
    static void convert(const _gps_data& gps, pnt::_gps_blob& out, bool meters, int rounding);
    static pnt::_gps_blob convert(const _gps_data& gps, bool meters, int rounding);
    // TRIVE record to per-PRN SSR at a position (degrees), with the interpolation mode character.
    void convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& out, char mode) const;
    pnt::_ssr_blob convert(const _trive_data& rec, double lat, double lon, char mode) const;
    // The two quality values of each satellite of the record (satellite ids 1..32).
    void convert(const _trive_data& rec, double* bias, double* sigma) const;

    // Ephemerides of the store whose IODE equals the SSR IODE; the four-argument form also drops
    // unmatched PRNs from the GPS blob. The table forms do nothing.
    void match(const pnt::_ssr_blob& ssr, const _gnss_ephemeris& all, _gnss_ephemeris& out) const;
    void match(const pnt::_ssr_blob& ssr, const _gnss_ephemeris& all, _gnss_ephemeris& out,
               pnt::_gps_blob& gps) const;
    void match(const pnt::_ssr_blob& ssr, const ndarray<double>& all, ndarray<double>& out) const;
    void match(const pnt::_ssr_blob& ssr, const ndarray<double>& all, ndarray<double>& out,
               pnt::_gps_blob& gps) const;

    // Number of non-empty lists (PRNs) of a store.
    static int countLists(const _gnss_ephemeris& store);
    // True when store holds the ephemerides of four PRNs or more; else writes text, the count and a
    // line end to os in one piece.
    static bool fourOrMore(const _gnss_ephemeris& store, std::ostream& os, const char* text);
    // True when the SSR holds the IODE of some PRN; else writes "<name>::process:: IODE is empty".
    static bool anyIode(const pnt::_ssr_blob& ssr, const char* name);
    // Feeds the epoch's phases to the detector; writes "cycle slip:: n" when n > 0 satellites slipped.
    static int detectCycleSlips(CycleSlipDetector& detector, const pnt::_gps_blob& gps);
    // Sets the time block to the epoch; on a change of the whole MJD writes
    // "<name>::process:: mjd changed: a -> b" and reloads the calibrations.
    void updateTime(ConvertGPSTime& time, double week, double tow, const char* name);
    // Satellite calibrations by PRN-1, or null when no table of 32 is loaded.
    const apcv_t* satelliteCalibrations() const;
    // IODE matching: the ephemerides of the store whose IODE equals the SSR's into m_matched (gps,
    // when not null, keeps only the matched PRNs); returns their number of PRNs. A table is not
    // matched: 0.
    template <typename T>
    int matchIode(const pnt::_ssr_blob& ssr, const T& ephemerides, pnt::_gps_blob* gps);
    // The first steps of the per-epoch computations of the converter and the PPP-RTK solver, in
    // order: ephemeris count of a store ("ephem db size < 4 : n"), an SSR with orbit corrections
    // (when asked), cycle slips, time block with the calibrations of a new day and, when asked, the
    // ephemerides of the SSR's IODE (gps keeps the matched PRNs; "IODE matched SSR < 4 : k. Not
    // avaialble positition estimation"). Lines go to standard output. chosen is the set of
    // ephemerides to use (m_matched or ephemerides) when the result is ok.
    template <typename T>
    epoch_check_t prepareEpoch(const epoch_steps_t& steps, pnt::_gps_blob& gps, const pnt::_ssr_blob& ssr,
                               const T& ephemerides, const T*& chosen);

  protected:
    RecordQueue<_gps_data, kMaxQueuedEpochs> m_gpsQueue;       // receiver epochs, oldest first
    RecordQueue<_trive_data, kMaxQueuedRecords> m_triveQueue;  // TRIVE records in ascending epoch order
    _gnss_ephemeris m_ephemeris;                               // list k holds the ephemerides of PRN k+1
    _gps_data m_curGps;                                        // current receiver epoch; week 0 means none
    _trive_data m_curTrive;  // current TRIVE record; epoch 0xFFFFFFFF means none

  public:
    vec3_t<double> m_rsPos;       // m, fixed reference position (ECEF); all zero means none
    std::vector<int> m_gridList;  // TRIVE grid ids 1..32 of the interpolation modes 'z' and 'Z'

  protected:
    double m_mjd = 0;                    // days, whole MJD of the loaded calibrations
    std::string m_atxFile;               // path of the ANTEX file
    std::string m_antName;               // receiver antenna name (type and radome)
    std::unique_ptr<double[]> m_gpsDCB;  // ns, GPS code bias of PRN k+1 (NaN: none); null until loaded
    std::unique_ptr<apcv_t> m_rcvAPCV;   // receiver antenna calibration; null when none
    std::vector<apcv_t> m_satAPCV;       // calibration of PRN k+1; all zero where the file has none
    std::recursive_mutex m_mutex;        // the one lock of the engine
    _gnss_ephemeris m_matched;           // scratch store of the IODE-matched ephemerides

    // Offers the record's epoch to the records' time keeper (the receiver's time its witness), drops the
    // queued records that now lie more than kRecordAhead ahead (recordLead), and judges the record the same
    // way: false, with a line on standard error (at most kRefusalLines per kRefusalWindowMs of the host's
    // clock), when it lies too far ahead. The caller holds the lock.
    bool admitRecord(const _trive_data& rec);
    // The hand-over of the newest record the receiver has reached into to: of the queued records
    // whose epoch lies at most maxAhead ahead of the receiver epoch at seconds of week epochTow (when
    // one is given, epochTow >= 0), else of the time by which records are judged (recordLead; every
    // record while there is none), the newest is copied into to and all of them leave the queue;
    // those ahead stay queued. False, with to and the queue untouched, when none is reached. The
    // caller holds the lock.
    bool takeReachedRecord(_trive_data& to, double epochTow, double maxAhead);
    // The queued records, from the oldest, that lie at most maxAhead ahead of the time by which
    // records are judged (all while there is none), up to the first that lies further: those a
    // paired solve may take. The caller holds the lock.
    size_t reachedRecords(double maxAhead) const;
    // True when some queued record, in whatever order, lies at most maxAhead ahead of the receiver
    // epoch at seconds of week epochTow (when one is given, epochTow >= 0), else of the time by which
    // records are judged (any record while no time judges them). The caller holds the lock.
    bool anyRecordReached(double maxAhead, double epochTow = -1) const;

    TimeKeeper m_receiverClock;    // the receiver's epochs
    TimeKeeper m_correctionClock;  // the TRIVE records' epochs (seconds of week)

  private:
    // The time by which records are judged (see recordLead).
    struct RecordReference {
        const TimeKeeper* keeper = nullptr;  // the keeper whose time it is; null: none
        bool receiver = true;                // the receiver's time, else the records' own
    };
    RecordReference recordReference() const;
    // s, the receiver's live time (TimeKeeper::carriedTime) once its time is confirmed; negative
    // before. The time by which new ephemerides are judged.
    double liveReceiverTime() const;
    // s, epoch ahead of the reference's time carried on (recordLead); NaN without a reference.
    double leadOf(uint32_t epoch, const RecordReference& ref) const;
    // True when the receiver has reached a record of epoch (see takeReachedRecord); NaN judges false.
    bool reachedBy(uint32_t epoch, const RecordReference& ref, double epochTow, double maxAhead) const;
    // What is known of each queued record besides its contents, until it leaves the queue.
    struct RecordNote {
        uint32_t epoch = 0;     // the record's epoch
        bool early = false;     // queued while it lay ahead of the receiver
        bool late = false;      // its time keeper followed it but found it no current record
        int64_t arrivedMs = 0;  // ms on the step clock when its bytes came (its stamp, else when queued)
    };
    const RecordNote* noteOf(uint32_t epoch) const;
    // True when the records' time keeper found the record late for a record-timed step (see
    // kRecordLateLag).
    static bool recordCameLate(const TimeKeeper::Judgement& j);
    // A steady lag of the records beyond the bound (the records' keeper says delayed): said by the
    // rule of platform::DelayLines (when it begins, at most one line a minute over the delays and
    // their ends, always once one lasted 10 s; one that ends unsaid is said within a minute). The
    // records' live time following their link's floor (a delay from the late bound on) is said when it
    // begins, then at most once per kRefusalWindowMs with the count.
    void noteCorrectionDelay(const TimeKeeper::Judgement& j);
    void setNote(const RecordNote& note);
    void forgetNotesNotQueued();
    // True when the record of epoch was queued while it lay ahead of the receiver.
    bool queuedEarly(uint32_t epoch) const;
    static bool isAfter(unsigned a, unsigned b);
    // Says (or counts, beyond kRefusalLines in a window) the refusal of an ephemeris at toe time t.
    void reportRefusal(const gnss_ephemeris_t& eph, double t);
    // Says (or counts) the refusal of a record (or the drop of a queued one) lying lead s ahead.
    void reportRecordRefusal(uint32_t epoch, double lead, const RecordReference& ref, const char* what);
    // Says (or counts) that the record of epoch is not used by a record-timed step, and why.
    void reportRecordNotUsed(uint32_t epoch, const std::string& why);
    // Says (or counts) the refusal of a record whose epoch lies outside a week.
    void reportEpochOutsideWeek(uint32_t epoch);
    // Drops the queued records that lie more than kRecordAhead ahead of the time by which records
    // are judged.
    void dropRecordsAhead();

    platform::Clock* m_clock = &platform::realClock();  // the host's clock of the refusal lines
    // Lines of refused ephemerides, and of refused records.
    platform::LineBudget m_ephemerisRefusals{kRefusalLines, kRefusalWindowMs};
    platform::LineBudget m_recordRefusals{kRefusalLines, kRefusalWindowMs};
    RecordNote m_notes[kMaxQueuedRecords + 1] = {};  // notes of the queued records
    size_t m_noteCount = 0;                          // entries of m_notes in use
    double m_recordReceiverTime = -1;      // s, the receiver's live time when the latest record came
    TimeKeeper::Judgement m_recordJudged;  // the records' time keeper on the latest record
    int64_t m_recordJudgedMs = 0;          // ms on the step clock the latest record came (its stamp)
    platform::DelayLines m_delayLines;     // the delays of the correction link and their lines
    platform::LineBudget m_recordFollows{1,
                                         kRefusalWindowMs};  // the records' live time following their floor

    // Interpolator of the TRIVE conversion, kept from call to call so that its surface over the
    // same nodes is not rebuilt every epoch (it gives the values a fresh one gives). Scratch of
    // convert: one thread at a time, as for every other member.
    mutable GridBasedInterpolator m_interpolator{0};

  public:
    // The surfaces of the last TRIVE conversion (count 0 where it fitted none), for a later
    // evaluation of the same record elsewhere. Written by convert, under the same rule.
    mutable GridFits m_fits;
};

}  // namespace pnt::v2
