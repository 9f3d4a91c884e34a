// Test-side reader of the rover simulator's output.
#include "rover_fixture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>

#include "correction/nano_rtcm3.h"
#include "gnss/rinex_nav.h"

namespace rover {

namespace {

std::string where(const std::string& path, long line) { return path + ":" + std::to_string(line) + ": "; }

}  // namespace

// Scans in stored order and returns the first entry for the PRN whose span holds epoch k, both
// ends included, or null when none does. The pointer looks into the ambiguities vector, so it must
// not outlive a change to that vector.
const Ambiguity* Truth::ambiguity(int prn, int k) const {
    for (const Ambiguity& a : ambiguities) {
        if (a.prn == prn && a.first <= k && k <= a.last) return &a;
    }
    return nullptr;
}

// Packs a lock time into the 7-bit RTCM lock time indicator, whose steps coarsen as the time
// grows: 100 falls in the third band and gives (100 + 120) / 4 = 55. The bands join without a gap
// (71 gives 47, 72 gives 48), so a growing time never lowers the indicator. Negative times count
// as 0, and 937 or more saturates at 127.
int lockIndicator(int t) {
    if (t < 0) return 0;
    if (t < 24) return t;
    if (t < 72) return (t + 24) / 2;
    if (t < 168) return (t + 120) / 4;
    if (t < 360) return (t + 408) / 8;
    if (t < 744) return (t + 1176) / 16;
    if (t < 937) return (t + 3096) / 32;
    return 127;
}

// Works as a two-state reader: with pending at 0 the next line must open an epoch, otherwise it
// must be a satellite of the epoch opened last. A wrong satellite count therefore surfaces as an
// error on the first line that does not fit. On failure, out keeps what was read up to then; a
// file without data lines succeeds with an empty out.
bool readEpochs(const std::string& path, std::vector<_gps_data>& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    out.clear();
    std::string line;
    long n = 0;
    int pending = 0;  // satellite lines still due for the last epoch line
    while (std::getline(in, line)) {
        ++n;
        // Skipped lines still advance n, so error texts give the real line number, and they may
        // stand inside an epoch without using up pending.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream is(line);
        if (pending == 0) {
            std::string word;
            _gps_data d;
            int nsat = -1;
            is >> word >> d.week >> d.tow >> nsat >> d.pos[0] >> d.pos[1] >> d.pos[2];
            for (double& v : d.ion) is >> v;
            // A count of 0 is accepted: pending stays 0 and the next data line must open another
            // epoch.
            if (!is || word != "epoch" || nsat < 0 || nsat > MAXSAT) {
                error = where(path, n) + "not an epoch line";
                return false;
            }
            d.posValid = true;
            d.obs.week = d.week;
            d.obs.tow = d.tow;
            d.svnav.week = d.week;
            d.svnav.tow = d.tow;
            out.push_back(d);
            pending = nsat;
            continue;
        }
        int prn = 0, lock = 0;
        double c1 = 0, p2 = 0, l1 = 0, l2 = 0, el = 0, az = 0;
        is >> prn >> c1 >> p2 >> l1 >> l2 >> lock >> el >> az;
        if (!is || !validPrn(prn)) {
            error = where(path, n) + "not a satellite line";
            return false;
        }
        // out cannot be empty here, since pending is above 0 only after an epoch was pushed. The
        // reference lasts for this line's work, during which out does not grow.
        _gps_data& d = out.back();
        gnss_obs_sat_t& s = d.obs.next();
        s.prn = prn;
        s.sat = prn - 1;
        s.freq[0].pr = c1;
        s.freq[0].cp = l1;
        // The line carries one lock time per satellite, so both frequencies get the same
        // indicator.
        s.freq[0].lock = lockIndicator(lock);
        s.freq[1].pr = p2;
        s.freq[1].cp = l2;
        s.freq[1].lock = lockIndicator(lock);
        gnss_svnav_t& v = d.svnav.next();
        v.prn = prn;
        v.sat = prn - 1;
        v.el = el;
        v.az = az;
        --pending;
    }
    if (pending != 0) {
        error = where(path, n) + "the file ends inside an epoch";
        return false;
    }
    return true;
}

// Reads the whole file into memory and feeds it to the parser in one call; the callback gathers
// the records while process() runs. A file that yields no matching message still succeeds, with an
// empty out.
bool readTrive(const std::string& path, std::vector<_trive_data>& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.clear();
    auto parser = std::make_unique<NanoRTCM3>();
    parser->setCallback([&](int type, int, void* data, void* extra, void*) {
        // Both pointers are tested before extra is read as the status. Messages that leave the
        // epoch incomplete are passed over, so out gains one entry per completed epoch, stored as
        // a copy.
        if ((type == 4055 || type == 4060) && data != nullptr && extra != nullptr &&
            *static_cast<int*>(extra) == TRIVE_EPOCH_COMPLETE) {
            out.push_back(*static_cast<const _trive_data*>(data));
        }
        return true;
    });
    parser->process(bytes.data(), bytes.size());
    // A single bad frame fails the whole read, although out still holds the records decoded around
    // it.
    if (parser->crcErrors() != 0) {
        error = path + ": " + std::to_string(parser->crcErrors()) + " frames failed their CRC";
        return false;
    }
    return true;
}

// Turns an exception from load() into the same false-plus-error result as the other readers. Here
// out is replaced only on success.
bool readEphemerides(const std::string& path, std::vector<gnss_ephemeris_t>& out, std::string& error) {
    rinex::NAVReader reader;
    if (!reader.open(path)) {
        error = "cannot open " + path;
        return false;
    }
    try {
        reader.load(false);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    out = reader.m_ephemeris;
    return true;
}

// Dispatches on the first word of each line and lets the stream's fail state carry every error to
// one check at the end of the loop. Repeated single-value keys overwrite, while clock, amb and
// slip lines append; a key that is absent keeps the default from Truth{}.
bool readTruth(const std::string& path, Truth& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    out = Truth{};
    std::string line;
    long n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream is(line);
        std::string key;
        is >> key;
        if (key == "position") {
            is >> out.position[0] >> out.position[1] >> out.position[2];
        } else if (key == "llh") {
            is >> out.llh[0] >> out.llh[1] >> out.llh[2];
        } else if (key == "approx") {
            is >> out.approx[0] >> out.approx[1] >> out.approx[2];
        } else if (key == "p2bias") {
            is >> out.p2Bias;
        } else if (key == "phasebias") {
            is >> out.phaseBias[0] >> out.phaseBias[1];
        } else if (key == "clock") {
            size_t k = 0;
            double tow = 0, m = 0;
            is >> k >> tow >> m;
            // Clock lines must be numbered 0, 1, 2 and so on without gaps or repeats, so that the
            // position in the vector equals the epoch index.
            if (is && k != out.clock.size()) is.setstate(std::ios::failbit);
            out.clock.push_back(m);
        } else if (key == "amb") {
            Ambiguity a;
            is >> a.prn >> a.first >> a.last >> a.n1 >> a.n2;
            out.ambiguities.push_back(a);
        } else if (key == "slip") {
            Slip s;
            is >> s.prn >> s.epoch >> s.dn1 >> s.dn2;
            out.slips.push_back(s);
        } else if (key == "noise") {
            std::string v;
            is >> v;
            out.noise = v != "off";
        } else if (key == "model") {
            std::string v;
            is >> v;
            out.legacy = v == "legacy";
        } else if (key == "orbit") {
            std::string v;
            is >> v;
            out.broadcastOrbit = v == "broadcast";
        } else if (key == "interval") {
            is >> out.interval;
        } else if (key == "seed" || key == "withhold") {
            // These keys are known but unused here; continue also bypasses the check below, so
            // their values are not examined.
            continue;
        } else {
            is.setstate(std::ios::failbit);
        }
        // Catches missing or unreadable values, unknown keys and misnumbered clock lines alike.
        // Extra text after the expected values goes unnoticed.
        if (!is) {
            error = where(path, n) + "malformed line";
            return false;
        }
    }
    return true;
}

// The readers run in this order and stop at the first failure, so error describes that one and the
// later members of out are left untouched.
bool readSimulation(const std::string& folder, const std::string& navPath, Simulation& out,
                    std::string& error) {
    return readEpochs(folder + "/epochs.txt", out.epochs, error) &&
           readTrive(folder + "/trive.rtcm", out.records, error) &&
           readEphemerides(navPath, out.ephemerides, error) &&
           readTruth(folder + "/truth.txt", out.truth, error);
}

_gps_data movedEpoch(const _gps_data& e, double seconds, int weeks) {
    _gps_data m = e;
    // Going through absolute seconds lets the floor below settle week crossings either way: tow
    // 100 moved by -200,000 s becomes tow 404,900 of the week before.
    const double t = (e.week + weeks) * 604800.0 + e.tow + seconds;
    m.week = static_cast<int>(std::floor(t / 604800.0));
    m.tow = t - m.week * 604800.0;
    return m;
}

// Gives 0 for the first epoch and past the end, so a caller can add it up from its start time
// without a special case. The week difference keeps a rollover right: tow 604,799 followed by tow
// 0 of the next week is 1000 ms.
int64_t hostSpacingMs(const Simulation& sim, size_t k) {
    if (k == 0 || k >= sim.epochs.size()) return 0;
    const _gps_data& a = sim.epochs[k - 1];
    const _gps_data& b = sim.epochs[k];
    return std::llround(((b.week - a.week) * 604800.0 + (b.tow - a.tow)) * 1000.0);
}

// Replays the epochs at their own spacing and slips extra frames in after epoch at, whose GPS
// times run ahead of the host clock. With 1000 ms spacing, 3 frames and a step of 1 s, they come
// at +250, +500 and +750 ms but claim +1, +2 and +3 s. With silent set, the real epochs up to +3 s
// are then marked withheld, not removed.
std::vector<TimedEpoch> walkAheadRun(const Simulation& sim, size_t at, int frames, double step, bool silent,
                                     int64_t startMs) {
    std::vector<TimedEpoch> run;
    int64_t host = startMs;
    double walkedTo = -1;  // s, GPS time of the last walked frame; negative: none
    const auto timeOf = [](const _gps_data& e) { return e.week * 604800.0 + e.tow; };
    for (size_t k = 0; k < sim.epochs.size(); ++k) {
        host += hostSpacingMs(sim, k);
        TimedEpoch real;
        real.hostMs = host;
        real.index = k;
        real.withheld = silent && timeOf(sim.epochs[k]) <= walkedTo;
        real.epoch = sim.epochs[k];
        run.push_back(real);
        if (k != at || k + 1 >= sim.epochs.size()) continue;
        // Dividing by frames + 1 leaves a last interval between the final walked frame and the
        // next real epoch.
        const int64_t gap = hostSpacingMs(sim, k + 1) / (frames + 1);
        for (int i = 1; i <= frames; ++i) {
            TimedEpoch walked;
            walked.hostMs = host + i * gap;
            walked.index = k;
            walked.walked = true;
            walked.epoch = movedEpoch(sim.epochs[k], i * step);
            walkedTo = timeOf(walked.epoch);
            run.push_back(walked);
        }
    }
    return run;
}

// Works in stages: host times per epoch, the link's delay, hand-on order, optional bursts, then a
// merge with the records. The merge relies on the hand-on times already being in order.
std::vector<TimedArrival> delayRiseRun(const Simulation& sim, size_t at, const ReceiverLink& link,
                                       int64_t recordLateMs, int64_t startMs) {
    const size_t n = sim.epochs.size();
    std::vector<int64_t> second(n);  // ms, the host time of epoch k's second
    std::vector<int64_t> handed(n);  // ms, the host time the link hands epoch k on
    int64_t host = startMs;
    for (size_t k = 0; k < n; ++k) {
        host += hostSpacingMs(sim, k);
        second[k] = host;
        handed[k] = host + (link.up(k, at) ? link.riseMs : 0);
    }
    // In order: an epoch held while a later one came sooner (the delay fell) is handed on with it.
    for (size_t k = n; k-- > 1;) handed[k - 1] = std::min(handed[k - 1], handed[k]);
    if (link.burstMs > 0) {
        // ms, the end of the bursts: what the link held then it hands on at once, and every epoch by
        // itself after it (the hand-ons stay in order: the epochs from the rise on come no sooner).
        const int64_t endMs =
            link.burstUntilRise && at < n ? second[at] : std::numeric_limits<int64_t>::max();
        for (int64_t& ms : handed) {
            // Epochs due at or after the end of the bursts keep their own time; earlier ones wait
            // for a burst, but no longer than endMs.
            if (ms >= endMs) continue;
            const int64_t past = ms - link.burstPhaseMs;
            // Rounds up to the next burst. With phase 100 and bursts every 1000 ms, an epoch at
            // 1300 has past 1200, so bursts is 2 and it leaves at 2100. A negative past needs no
            // addition, because integer division toward zero already rounds it up.
            const int64_t bursts = past >= 0 ? (past + link.burstMs - 1) / link.burstMs : past / link.burstMs;
            ms = std::min(endMs, link.burstPhaseMs + bursts * link.burstMs);
        }
    }
    std::vector<TimedArrival> run;
    // Record k is timed by the second of epoch k, so records beyond the last epoch have no time
    // and are left out.
    const size_t records = std::min(sim.records.size(), n);
    run.reserve(n + records);
    size_t r = 0;
    // Moves the shared cursor r over the records due by ms. A record due at the very time of the
    // last arrival joins it if that is an epoch without a record; otherwise it becomes an arrival
    // of its own, with -1 for the epoch.
    const auto recordsUpTo = [&](int64_t ms) {
        for (; r < records && second[r] + recordLateMs <= ms; ++r) {
            const int64_t t = second[r] + recordLateMs;
            if (!run.empty() && run.back().hostMs == t && run.back().epoch >= 0 && run.back().record < 0)
                run.back().record = static_cast<long>(r);
            else
                run.push_back({t, -1, static_cast<long>(r)});
        }
    };
    for (size_t k = 0; k < n; ++k) {
        // Drops only the epoch: its record is still delivered by a later recordsUpTo call.
        if (second[k] < startMs + link.upFromMs) continue;
        // Stops 1 ms short so that a record due at the same time as this epoch waits until the
        // epoch is in the run and can join it.
        recordsUpTo(handed[k] - 1);
        run.push_back({handed[k], static_cast<long>(k), -1});
    }
    // Delivers the records still due after the last epoch.
    recordsUpTo(std::numeric_limits<int64_t>::max() - recordLateMs);
    return run;
}

// Builds named sets of inputs with odd times, each tied by at to an epoch index. Needs at least
// one record, and mid must be a valid epoch index.
std::vector<OddTimeCase> oddTimeCases(const Simulation& sim, size_t mid) {
    const auto epochAt = [&](size_t k, double seconds, int weeks) {
        OddInput in;
        in.at = k;
        in.epoch = movedEpoch(sim.epochs[k], seconds, weeks);
        return in;
    };
    std::vector<OddTimeCase> cases;
    cases.push_back({"a receiver epoch 300 s ahead", {epochAt(mid, 300, 0)}});
    cases.push_back({"a receiver epoch 599 s ahead", {epochAt(mid, 599, 0)}});
    OddInput week9999 = epochAt(mid, 0, 0);
    week9999.epoch.week = 9999;
    cases.push_back({"a receiver epoch of week 9999", {week9999}});
    OddTimeCase alternating{"receiver epochs alternating between t and t + 601 s", {}};
    // One copy shifted by 601 s for each epoch from mid to the last; the real epochs they
    // alternate with are not listed.
    for (size_t k = mid; k < sim.epochs.size(); ++k) alternating.inputs.push_back(epochAt(k, 601, 0));
    cases.push_back(alternating);
    cases.push_back({"a first receiver epoch 200 weeks back", {epochAt(0, 0, -200)}});
    // Three epochs stepping on from each other between two real ones: judged by the frames alone
    // (the solvers' default), they agree on a jump, which the real epochs after them take back.
    cases.push_back({"a burst of three epochs 200,000 s back",
                     {epochAt(mid, -200000, 0), epochAt(mid, -199999, 0), epochAt(mid, -199998, 0)}});
    cases.push_back(
        {"a burst of three epochs a week on", {epochAt(mid, 0, 1), epochAt(mid, 1, 1), epochAt(mid, 2, 1)}});
    OddInput futureRecord;
    futureRecord.record = true;
    futureRecord.rec = sim.records.front();
    // The record's epoch is a second of the week, so the sum wraps: 604,000 + 3000 becomes 2200.
    futureRecord.rec.epoch = static_cast<uint32_t>(std::fmod(futureRecord.rec.epoch + 3000.0, 604800.0));
    cases.push_back(
        {"a future record and epoch before the first solve", {epochAt(0, 3000, 0), futureRecord}});
    return cases;
}

// Sets the code sigma at 100 times the phase sigma; fields not named here keep the config's
// defaults.
pnt::v2::ZeroDifferencerConfig acceptanceModel() {
    pnt::v2::ZeroDifferencerConfig c;
    c.weightMode = 1;
    c.sigmaCode = 0.3;
    c.sigmaPhase = 0.003;
    c.sigmaIono = 0.001;
    c.elevationMask = 10.0;
    return c;
}

}  // namespace rover
