// TRIVE epoch assembly through the RTCM 3 parser, on frames from the test-side encoder: learning the
// subtype set, complete and incomplete reports, new subtypes, start in mid-epoch, interleaved message
// numbers, the week end, late messages, the gap line, refused messages and the legacy variant.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "correction/nano_rtcm3.h"
#include "correction/trive_messages.h"
#include "engine/captured_output.h"

namespace {

using corvane_test::capture;
using corvane_test::triveFrame;
using corvane_test::TriveMsg;
using corvane_test::trivePayload;

// What a report handed over, copied during the call.
struct Report {
    // Position in the sequence passed to feed(), counted from 0, so a test can tell a report
    // raised by an epoch's own last subtype from one raised by the first message of the next
    // epoch.
    int at = -1;  // index of the message whose handling raised it
    int type = 0;
    // Mask of the subtypes received for the epoch, bit s for subtype s: all of 0 to 8 give 0x1FF,
    // and a missing subtype 4 gives 0x1EF.
    uint32_t id = 0;
    // 0 is a complete epoch and 1 an incomplete one; the legacy variant also gives 2. The default
    // of -1 matches none of them.
    int status = -1;
    // The set the epoch was measured against, in the same bit layout as id. In an epoch that
    // teaches the set, the two are equal.
    uint32_t expected = 0;
    uint32_t epoch = 0;
    int satellites = 0;
    double zwd1 = 0;  // m, zenith wet delay of node 1
    // Leaves out satellites and zwd1, so the expected rows can stop at epoch and keep the defaults
    // for the last two fields.
    bool operator==(const Report& o) const {
        return at == o.at && type == o.type && id == o.id && status == o.status && expected == o.expected &&
               epoch == o.epoch;
    }
};

// GoogleTest uses this to print a Report when a comparison fails. std::hex stays in force on the
// stream, so each mask is followed by std::dec before the next decimal number.
std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << "{at " << r.at << ", type " << r.type << ", id 0x" << std::hex << r.id << ", status "
              << std::dec << r.status << ", expected 0x" << std::hex << r.expected << std::dec << ", epoch "
              << r.epoch << "}";
}

// Outcome of one feed() run. results holds one return value per message, so its index is the same
// as Report::at; learned is the parser's mask after the last message.
struct Fed {
    std::vector<Report> reports;
    std::vector<int> results;
    std::string out;
    std::string err;
    uint32_t learned = 0;
};

// Builds one message per listed subtype, in the order listed, all with the same epoch time t.
// Leaving out or reordering entries is how the tests simulate lost or shuffled messages.
std::vector<TriveMsg> epochOf(uint32_t t, std::vector<int> subtypes, int type = 4055, uint32_t interval = 5) {
    std::vector<TriveMsg> v;
    for (int s : subtypes) v.push_back(TriveMsg{type, s, t, interval, 3});
    return v;
}

const std::vector<int> kAll = {0, 1, 2, 3, 4, 5, 6, 7, 8};

// Concatenates the parts in order. Positions in the result are what Report::at refers to: with a
// full epoch of nine first, the second epoch starts at index 9 and, if also full, ends at 17.
std::vector<TriveMsg> join(std::initializer_list<std::vector<TriveMsg>> parts) {
    std::vector<TriveMsg> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Runs the messages through a new parser, so nothing learned in one run reaches the next. With
// withCallback false the parser has nobody to report to, and only results, output and learned mask
// are filled.
Fed feed(const std::vector<TriveMsg>& msgs, bool withCallback = true) {
    auto p = std::make_unique<NanoRTCM3>();
    Fed run;
    int at = -1;
    if (withCallback) {
        // The lambda sees at by reference and so reads the index of the message being processed at
        // that moment. Values are copied out here because the parser resets its record after
        // reporting a complete epoch; a kept pointer would show the reset state.
        p->setCallback([&](int type, int id, void* data, void* extra, void*) {
            const auto* rec = static_cast<const _trive_data*>(data);
            Report r;
            r.at = at;
            r.type = type;
            r.id = static_cast<uint32_t>(id);
            r.status = *static_cast<int*>(extra);
            r.expected = rec->expected;
            r.epoch = rec->epoch;
            r.satellites = rec->ssr.count;
            r.zwd1 = rec->trop[0].zwd;
            run.reports.push_back(r);
            return true;
        });
    }
    const auto c = capture([&] {
        for (const TriveMsg& m : msgs) {
            // Must come before process(), which may call the callback: starting from -1, the first
            // message gets index 0.
            ++at;
            const auto f = triveFrame(m);
            run.results.push_back(p->process(f.data(), f.size()));
        }
    });
    run.out = c.out;
    run.err = c.err;
    run.learned = p->learnedMask();
    return run;
}

// A multiple of the 5 s interval and far from the week end at 604800, so only the cases that
// choose other times meet the rollover.
constexpr uint32_t T = 345600;  // s of week

// A new parser has no set to compare with, so subtype 8 at index 8 cannot complete epoch T. The
// report comes only when message 9 brings epoch T + 5; what was received by then, 0x1FF, becomes
// the learned set and the epoch counts as complete.
TEST(TriveAssembly, FreshParserLearnsTheSetAtTheFirstEpochChange) {
    const auto msgs = join({epochOf(T, kAll), epochOf(T + 5, {0})});
    const Fed r = feed(msgs);
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0], (Report{9, 4055, 0x1FF, TRIVE_EPOCH_COMPLETE, 0x1FF, T}));
    EXPECT_EQ(r.learned, 0x1FFu);
    for (int x : r.results) EXPECT_EQ(x, RTCM3_TRIVE);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Each case: the message sequence and the reports expected (message index, type, id, status, expected
// mask, epoch), and the standard output.
TEST(TriveAssembly, ReportTable) {
    // One row of the table. Satellite counts and delays are not compared here, as Report's
    // equality skips them.
    struct Case {
        const char* name;
        std::vector<TriveMsg> msgs;
        std::vector<Report> reports;
        std::string out;
        uint32_t learned;
    };
    // Bit 4 is missing: 0x1FF less 0x10 is the 0x1EF seen in the incomplete reports.
    const std::vector<int> without4 = {0, 1, 2, 3, 5, 6, 7, 8};
    const std::vector<int> reversed = {8, 7, 6, 5, 4, 3, 2, 1, 0};
    // Bit 2 is missing: 0x1FF less 0x04 is 0x1FB. Bit 8 remains the highest, so a check against
    // the highest learned bit alone would not notice subtype 2 as new.
    const std::vector<int> without2 = {0, 1, 3, 4, 5, 6, 7, 8};
    // interleaved message numbers within one epoch
    std::vector<TriveMsg> mixed;
    // Even subtypes go out as 4055 and odd ones as 4060, all for T + 5. They must fill a single
    // epoch, which completes at subtype 8, a 4055 message.
    for (int s : kAll) mixed.push_back(TriveMsg{s % 2 ? 4060 : 4055, s, T + 5, 5, 3});
    // How the indices arise: with the set known, an epoch is reported at its last missing subtype
    // (9 + 8 = 17); while learning, or with a subtype lost, it waits for the next epoch's first
    // message. An unknown subtype prints one line with the mask received so far and starts
    // learning again, so that epoch also waits and is then complete. After T without subtype 2
    // (indices 0 to 7), subtype 2 of T + 5 prints 0x7, the report comes at 17, and T + 10
    // completes at 25.
    const Case cases[] = {
        {"learned set: complete at the last subtype; next epoch starts quietly",
         join({epochOf(T, kAll), epochOf(T + 5, kAll), epochOf(T + 10, {0})}),
         {{9, 4055, 0x1FF, 0, 0x1FF, T}, {17, 4055, 0x1FF, 0, 0x1FF, T + 5}},
         "",
         0x1FF},
        {"lost subtype reported incomplete at the next epoch",
         join({epochOf(T, kAll), epochOf(T + 5, without4), epochOf(T + 10, {0})}),
         {{9, 4055, 0x1FF, 0, 0x1FF, T}, {17, 4055, 0x1EF, 1, 0x1FF, T + 5}},
         "",
         0x1FF},
        {"a subtype the service stops sending: every later epoch incomplete",
         join({epochOf(T, kAll), epochOf(T + 5, without4), epochOf(T + 10, without4), epochOf(T + 15, {0})}),
         {{9, 4055, 0x1FF, 0, 0x1FF, T},
          {17, 4055, 0x1EF, 1, 0x1FF, T + 5},
          {25, 4055, 0x1EF, 1, 0x1FF, T + 10}},
         "",
         0x1FF},
        // (subtype 0 arriving last within its epoch meets the gap check with the epoch held)
        {"subtypes out of order",
         join({epochOf(T, kAll), epochOf(T + 5, reversed), epochOf(T + 10, {0})}),
         {{9, 4055, 0x1FF, 0, 0x1FF, T}, {17, 4055, 0x1FF, 0, 0x1FF, T + 5}},
         "NanoRTCM3::parseTypeTRIVE4055:: message missing; expected: " + std::to_string(T + 10) +
             ", current: " + std::to_string(T + 5) + "\n",
         0x1FF},
        {"interleaved 4055 and 4060",
         join({epochOf(T, kAll), mixed, epochOf(T + 10, {0}, 4060)}),
         {{9, 4055, 0x1FF, 0, 0x1FF, T}, {17, 4055, 0x1FF, 0, 0x1FF, T + 5}},
         "",
         0x1FF},
        {"start in mid-epoch: the partial set, then the whole set learned from the next epoch",
         join({epochOf(T, {4, 5, 6, 7, 8}), epochOf(T + 5, kAll), epochOf(T + 10, kAll),
               epochOf(T + 15, {0})}),
         {{5, 4055, 0x1F0, 0, 0x1F0, T},
          {14, 4055, 0x1FF, 0, 0x1FF, T + 5},
          {22, 4055, 0x1FF, 0, 0x1FF, T + 10}},
         "NanoRTCM3::parseTypeTRIVE: received msg list are changed - epoch=" + std::to_string(T + 5) +
             "\nNanoRTCM3::parseTypeTRIVE: MASK : 0x1\n",
         0x1FF},
        // The new subtype's bit lies below the highest learned bit: found by set membership.
        {"new subtype below the highest learned one",
         join({epochOf(T, without2), epochOf(T + 5, kAll), epochOf(T + 10, kAll), epochOf(T + 15, without2),
               epochOf(T + 20, {0})}),
         {{8, 4055, 0x1FB, 0, 0x1FB, T},
          {17, 4055, 0x1FF, 0, 0x1FF, T + 5},
          {25, 4055, 0x1FF, 0, 0x1FF, T + 10},
          {34, 4055, 0x1FB, 1, 0x1FF, T + 15}},
         "NanoRTCM3::parseTypeTRIVE: received msg list are changed - epoch=" + std::to_string(T + 5) +
             "\nNanoRTCM3::parseTypeTRIVE: MASK : 0x7\n",
         0x1FF},
        {"week end: 604795 then 0 is the next epoch, no gap line",
         join({epochOf(604790, kAll), epochOf(604795, kAll), epochOf(0, kAll), epochOf(5, {0})}),
         {{9, 4055, 0x1FF, 0, 0x1FF, 604790},
          {17, 4055, 0x1FF, 0, 0x1FF, 604795},
          {26, 4055, 0x1FF, 0, 0x1FF, 0}},
         "",
         0x1FF},
        {"gap: a subtype 0 that is not the held epoch plus the interval",
         join({epochOf(T, kAll), epochOf(T + 10, {0})}),
         {{9, 4055, 0x1FF, 0, 0x1FF, T}},
         "NanoRTCM3::parseTypeTRIVE4055:: message missing; expected: " + std::to_string(T + 5) +
             ", current: " + std::to_string(T + 10) + "\n",
         0x1FF},
        {"gap: subtype 0 repeated within the held epoch",
         join({epochOf(T, {0, 1, 0}, 4060)}),
         {},
         "NanoRTCM3::parseTypeTRIVE4060:: message missing; expected: " + std::to_string(T + 5) +
             ", current: " + std::to_string(T) + "\n",
         0},
        {"gap: nothing checked after a complete report",
         join({epochOf(T, kAll), epochOf(T + 5, kAll), epochOf(T + 20, {0})}),
         {{9, 4055, 0x1FF, 0, 0x1FF, T}, {17, 4055, 0x1FF, 0, 0x1FF, T + 5}},
         "",
         0x1FF},
        {"gap: interval 0 checks nothing",
         join({epochOf(T, {0, 1}, 4055, 0), epochOf(T + 7, {0, 1}, 4055, 0)}),
         {{2, 4055, 0x3, 0, 0x3, T}, {3, 4055, 0x3, 0, 0x3, T + 7}},
         "",
         0x3},
    };
    // Each row gets its own parser through feed(), so rows can be added or reordered freely. The
    // name is appended to failures because all rows share these checks.
    for (const Case& c : cases) {
        const Fed r = feed(c.msgs);
        EXPECT_EQ(r.reports, c.reports) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.learned, c.learned) << c.name;
    }
}

// The reported record holds the values the messages carried, scaled as the layout says, and nothing of
// the epoch before it.
TEST(TriveAssembly, ReportedRecordHoldsTheEpochValuesOnly) {
    auto p = std::make_unique<NanoRTCM3>();
    // Plain copies of selected record fields, taken inside the callback; zwd1 and zhd32 are from
    // the first and last of the 32 nodes checked.
    struct Seen {
        uint32_t epoch;
        int count;
        double radial, along, cross, c0, code, stec, zwd1, zhd32;
        int nbias;
    };
    std::vector<Seen> seen;
    p->setCallback([&](int, int, void* data, void*, void*) {
        const auto* rec = static_cast<const _trive_data*>(data);
        Seen s{rec->epoch, rec->ssr.count, 0, 0, 0, 0, 0, 0, rec->trop[0].zwd, rec->trop[31].zhd, 0};
        for (int i = 0; i < rec->ssr.count; ++i) {
            const trive_ssr_t& e = rec->ssr.data[i];
            // The record holds two satellites and only this one has its values compared; without a
            // match the fields would stay 0 and the checks below would show it.
            if (e.PRN != corvane_test::kTestSat) continue;
            s.radial = e.radial;
            s.along = e.along;
            s.cross = e.cross;
            s.c0 = e.c0;
            s.nbias = e.nbias;
            // Entries past nbias or nstec are not read; 0 stands for an absent value.
            s.code = e.nbias > 0 ? e.bias[0].code : 0;
            s.stec = e.nstec > 0 ? e.stecGrid[0].stec : 0;
        }
        seen.push_back(s);
        return true;
    });
    // epoch T whole; epoch T+5 without its troposphere (subtype 5); then the next epoch
    const auto msgs =
        join({epochOf(T, kAll), epochOf(T + 5, {0, 1, 2, 3, 4, 6, 7, 8}), epochOf(T + 10, {0})});
    // The captured text is dropped; capture only keeps the parser's output out of the test log.
    capture([&] {
        for (const TriveMsg& m : msgs) {
            const auto f = triveFrame(m);
            p->process(f.data(), f.size());
        }
    });
    // Epoch T is reported by the first message of T + 5. T + 5 lacks subtype 5 and never
    // completes, so the first message of T + 10 brings out the second report.
    ASSERT_EQ(seen.size(), 2u);
    const Seen& a = seen[0];
    EXPECT_EQ(a.epoch, T);
    EXPECT_EQ(a.count, 2);
    EXPECT_DOUBLE_EQ(a.radial, corvane_test::kRadialRaw * 0.0001);
    EXPECT_DOUBLE_EQ(a.along, corvane_test::kAlongRaw * 0.0004);
    EXPECT_DOUBLE_EQ(a.cross, corvane_test::kCrossRaw * 0.0004);
    EXPECT_DOUBLE_EQ(a.c0, corvane_test::kC0Raw * 0.0001);
    EXPECT_EQ(a.nbias, 1);
    EXPECT_DOUBLE_EQ(a.code, corvane_test::kCodeBiasRaw * 0.01);
    // Converts electron content to metres of delay at the L1 frequency, 40.3e16 / f² or about
    // 0.162 m per TECU, so one raw step of 0.01 is about 1.6 mm. A tolerance is used because the
    // order of the multiplications may change the last bits.
    EXPECT_NEAR(a.stec, corvane_test::kStecRaw * 0.01 * 40.3e16 / (1575.42e6 * 1575.42e6), 1e-12);
    // The expected raw value grows with the node number, 1 here and 32 below, so a table shifted
    // by one node would be off by 1 mm and fail.
    EXPECT_DOUBLE_EQ(a.zwd1, (corvane_test::kZwdRaw + 1) * 0.001);
    EXPECT_DOUBLE_EQ(a.zhd32, (corvane_test::kZhdRaw + 32) * 0.001);
    const Seen& b = seen[1];
    EXPECT_EQ(b.epoch, T + 5);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(b.zwd1, 0.0);  // no troposphere in this epoch: none of the epoch before
    EXPECT_EQ(b.zhd32, 0.0);
}

TEST(TriveAssembly, LateMessageOfAnEarlierEpochIsDropped) {
    // Indices: T takes 0 to 8, the start of T + 5 takes 9 and 10, the late subtype 3 of T is 11,
    // and the rest of T + 5 runs from 12 to 18.
    auto msgs = join(
        {epochOf(T, kAll), epochOf(T + 5, {0, 1}), epochOf(T, {3}), epochOf(T + 5, {2, 3, 4, 5, 6, 7, 8})});
    const Fed r = feed(msgs);
    EXPECT_EQ(r.results[11], RTCM3_NONE);
    EXPECT_EQ(r.out, "NanoRTCM3::parseTypeTRIVE4055:: late message dropped; epoch: " + std::to_string(T) +
                         ", subtype: 3, current: " + std::to_string(T + 5) + "\n");
    ASSERT_EQ(r.reports.size(), 2u);
    // Completion at 18 with a full mask shows that the late message neither ended the held epoch
    // nor counted as its subtype 3.
    EXPECT_EQ(r.reports[1], (Report{18, 4055, 0x1FF, 0, 0x1FF, T + 5}));
    // a message from just before the week end while the new week's first epoch is held
    const Fed w = feed(join({epochOf(604795, {0, 1}), epochOf(0, {0}), epochOf(604795, {2})}));
    // By plain comparison 604795 is greater than 0 and would look like a newer epoch. It has to be
    // judged across the week end, where it lies 5 s before 0.
    EXPECT_EQ(w.results.back(), RTCM3_NONE);
    EXPECT_NE(w.out.find("late message dropped; epoch: 604795, subtype: 2, current: 0\n"), std::string::npos);
}

TEST(TriveAssembly, RefusedMessages) {
    auto p = std::make_unique<NanoRTCM3>();
    int reports = 0;
    // Counts the calls and always returns true, since the count is at least 1 after the increment.
    p->setCallback([&](int, int, void*, void*, void*) { return ++reports > 0; });
    // subtype 14: -1, no output
    const auto f14 = triveFrame(TriveMsg{4055, 14, T, 5, 3});
    auto c = capture([&] { EXPECT_EQ(p->process(f14.data(), f14.size()), RTCM3_ERROR); });
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    // a troposphere message cut short: the decoder's line, -1, the record untouched
    const auto f1 = triveFrame(TriveMsg{4055, 1, T, 5, 3});
    // Gives the parser a held epoch with one subtype, so the checks after the cut message have a
    // state to compare with.
    capture([&] { p->process(f1.data(), f1.size()); });
    const auto cut = triveFrame(TriveMsg{4055, 5, T, 5, 3}, 60);
    c = capture([&] { EXPECT_EQ(p->process(cut.data(), cut.size()), RTCM3_ERROR); });
    EXPECT_EQ(c.err, "parseTriveSSR:: subtype = 5 parsing error\n");
    // Only bit 1 is set: the failed subtype 5 must not be marked as received, or the epoch could
    // later complete without its troposphere.
    EXPECT_EQ(p->trive().received, 0x2u);
    EXPECT_EQ(p->trive().epoch, T);
    EXPECT_EQ(reports, 0);
}

// Whole epochs whose epoch field lies outside a week (1048575, the field's largest value, and 604800)
// among real ones: every message of them is refused where its header is decoded, the epoch being
// assembled goes on undisturbed and no report carries such an epoch; their lines, one a minute of
// the parser's clock, count the rest.
TEST(TriveAssembly, EpochsOutsideTheWeekAreRefusedAtTheHeader) {
    // A clock moved by hand makes the once-a-minute limit on the refusal lines repeatable, with no
    // real waiting.
    platform::ManualClock host;
    auto p = std::make_unique<NanoRTCM3>(nullptr, host);
    std::vector<uint32_t> reported;
    p->setCallback([&](int, int, void* data, void* extra, void*) {
        // Keeps complete epochs only. If a refused message ended T + 5 early, that epoch would
        // come out incomplete and be missing from the list.
        if (*static_cast<int*>(extra) == TRIVE_EPOCH_COMPLETE)
            reported.push_back(static_cast<const _trive_data*>(data)->epoch);
        return true;
    });
    // The second bad epoch is placed between subtypes 3 and 4 of T + 5, the point where a wrongly
    // accepted message would split a half-built epoch.
    const auto msgs = join({epochOf(T, kAll), epochOf(1048575, kAll), epochOf(T + 5, {0, 1, 2, 3}),
                            epochOf(604800, kAll), epochOf(T + 5, {4, 5, 6, 7, 8}), epochOf(T + 10, kAll)});
    std::vector<int> results;
    const auto c = capture([&] {
        for (const TriveMsg& m : msgs) {
            const auto f = triveFrame(m);
            results.push_back(p->process(f.data(), f.size()));
        }
    });
    EXPECT_EQ(reported, (std::vector<uint32_t>{T, T + 5, T + 10}));
    for (size_t k = 0; k < msgs.size(); ++k) {
        // The last valid second of the week is 604799, so 604800 is already refused. Two of the
        // six parts are bad, 18 messages in all.
        EXPECT_EQ(results[k], msgs[k].epoch >= 604800 ? RTCM3_ERROR : RTCM3_TRIVE) << k;
    }
    const std::string line =
        "parseTriveSSRHeader:: epoch time outside a week : 1048575 (message 4055, subtype ";
    // Exact equality: the clock has not moved, so only the first of the 18 refusals is printed and
    // the other 17 are counted.
    EXPECT_EQ(c.err, line + "0) refused\n");
    // Standard output carries the gap, late and changed-set lines; neither time may appear there,
    // as a refused message must not get as far as those checks.
    EXPECT_EQ(c.out.find("1048575"), std::string::npos) << c.out;
    EXPECT_EQ(c.out.find("604800"), std::string::npos) << c.out;
    // A minute of the host's clock later the next refused message is said after the count.
    host.advance(60000);
    const auto f = triveFrame(TriveMsg{4060, 2, 604800, 5, 3});
    const auto next = capture([&] { EXPECT_EQ(p->process(f.data(), f.size()), RTCM3_ERROR); });
    // The count is 17 because the first of the 18 refusals was printed; the new one follows on its
    // own line.
    EXPECT_EQ(next.err,
              "parseTriveSSRHeader:: epoch time outside a week ... repeated 17 times in 60.0 s, not shown\n"
              "parseTriveSSRHeader:: epoch time outside a week : 604800 (message 4060, subtype 2) refused\n");
}

TEST(TriveAssembly, WithoutACallbackTheRecordIsStillReset) {
    const Fed r = feed(join({epochOf(T, kAll), epochOf(T + 5, kAll)}), false);
    EXPECT_EQ(r.learned, 0x1FFu);
    // feed() does not give access to the record, so the same messages are run again on a parser
    // kept here.
    auto p = std::make_unique<NanoRTCM3>();
    capture([&] {
        for (const TriveMsg& m : join({epochOf(T, kAll), epochOf(T + 5, kAll)})) {
            const auto f = triveFrame(m);
            p->process(f.data(), f.size());
        }
    });
    // The epoch field's largest value is 1048575, so this reset value can never match a received
    // epoch.
    EXPECT_EQ(p->trive().epoch, 0xFFFFFFFFu);  // reported complete (to nobody) and reset
    EXPECT_EQ(p->trive().received, 0u);
}

TEST(TriveAssembly, LegacyVariantAgainstTheFixedSet) {
    auto p = std::make_unique<NanoRTCM3>();
    std::vector<Report> reports;
    p->setCallback([&](int type, int id, void* data, void* extra, void*) {
        // The index is not tracked in this test, hence -1 in both the actual and the wanted
        // reports.
        reports.push_back(Report{-1, type, static_cast<uint32_t>(id), *static_cast<int*>(extra),
                                 static_cast<const _trive_data*>(data)->expected,
                                 static_cast<const _trive_data*>(data)->epoch});
        return true;
    });
    // Hands the payload directly to the legacy method, without a frame and without process(), so
    // its return value is checked by itself.
    auto send = [&](const TriveMsg& m, int cut = 0) {
        const auto pl = trivePayload(m, cut);
        return p->parseTypeTRIVELegacy(m.type, pl.data(), pl.size());
    };
    std::string out, err;
    const auto c = capture([&] {
        // The required set is fixed at 0x7F, subtypes 0 to 6, so even the first epoch completes at
        // its own last subtype, with no learning and no wait for the next epoch.
        for (int s : {0, 1, 2, 3, 4, 5, 6})
            EXPECT_EQ(send(TriveMsg{4055, s, T, 5, 3}), RTCM3_TRIVE);  // complete at 6
        for (int s : {0, 1}) send(TriveMsg{4055, s, T + 5, 5, 3});
        send(TriveMsg{4055, 7, T + 5, 5, 3});  // a subtype of 7 or above ends the epoch
        send(TriveMsg{4055, 0, T + 10, 5, 3});
        send(TriveMsg{4055, 0, T + 15, 5, 3});  // new epoch: the held one reported with status 2
        EXPECT_EQ(send(TriveMsg{4060, 5, T + 15, 5, 3}, 40), RTCM3_ERROR);
    });
    // 0x83 is bits 0, 1 and 7: the subtype 7 that ended the epoch is in the mask although it is
    // outside the fixed set. The single 0x01 of T + 10 was pushed out by T + 15, which gives
    // status 2 and not 1.
    const std::vector<Report> want = {
        {-1, 4055, 0x7F, 0, 0x7F, T}, {-1, 4055, 0x83, 1, 0x7F, T + 5}, {-1, 4055, 0x01, 2, 0x7F, T + 10}};
    EXPECT_EQ(reports, want);
    EXPECT_EQ(c.err,
              "parseTriveSSR:: subtype = 5 parsing error\nNanoRTCM3::parseTypeTRIVE4060 SSR parsing error\n");
    // The legacy path leaves the learned set alone, even after a complete epoch.
    EXPECT_EQ(p->learnedMask(), 0u);
}

}  // namespace
