// TRIVE decoder: messages are built with the test's own bit packer from the field tables and decoded;
// short, truncated and bit-flipped messages must be refused without touching the record.
#include "gnss/trive_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gnss/trive_test_packer.h"

namespace {

// The message in a heap block of exactly its size, so that the sanitizer sees any read past it.
struct ExactBuffer {
    // Copies only the first len bytes, so a shorter len stands for a cut message. The caller must
    // keep len within bytes.size(), since memcpy reads that much from the vector. A len of 0 is
    // allowed and gives an empty block.
    explicit ExactBuffer(const std::vector<uint8_t>& bytes, size_t len) : size(len), data(new uint8_t[len]) {
        std::memcpy(data.get(), bytes.data(), len);
    }
    // Declared before data, so it is initialised first; both take their value from len and neither
    // depends on the other.
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

// Runs the decoder on a private copy of the message. The tests expect the subtype plus one on
// success and -1 on refusal. An exception from the decoder passes straight through, and the buffer
// is freed on the way out.
int parse(_trive_data& rec, const std::vector<uint8_t>& msg, size_t len) {
    ExactBuffer buf(msg, len);
    return parseTriveSSR(&rec, buf.data.get(), buf.size);
}
int parse(_trive_data& rec, const std::vector<uint8_t>& msg) { return parse(rec, msg, msg.size()); }

// A record holds 64 satellite entries, each with 32 grid values, so tests keep it on the heap
// instead of the stack.
std::unique_ptr<_trive_data> newRecord() { return std::make_unique<_trive_data>(); }

// Compares raw memory, padding included, so it catches a write to any field without listing them.
// It only makes sense for two records with equal padding, which is why a prepared record is cloned
// with memcpy before the comparison.
bool sameBytes(const _trive_data& a, const _trive_data& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Linear search over the first count entries only; slots beyond count are ignored even if they
// hold old data. The pointer refers into the record, so a later parse into the same record can
// change what it shows.
const trive_ssr_t* findSat(const _trive_data& rec, int prn) {
    for (int i = 0; i < rec.ssr.count; ++i) {
        if (rec.ssr.data[i].PRN == prn) return &rec.ssr.data[i];
    }
    return nullptr;
}

// One field of a satellite block: width, signedness, scale and where the decoded value lands.
struct Field {
    const char* name;
    int width;
    bool isSigned;
    double scale;
    // Returns double for integer fields too, so one comparison serves every field. The integers
    // here have at most 10 bits and convert exactly.
    std::function<double(const trive_ssr_t&)> get;
};

// The order is the order on the wire, because the tests pack blocks by walking this list. With the
// 6-bit satellite id in front a block takes 6 + 8 + 22 + 20 + 20 = 76 bits.
const std::vector<Field> kOrbitFields = {
    {"iode", 8, false, 1.0, [](const trive_ssr_t& s) { return double(s.iode); }},
    {"radial", 22, true, 0.0001, [](const trive_ssr_t& s) { return s.radial; }},
    {"along", 20, true, 0.0004, [](const trive_ssr_t& s) { return s.along; }},
    {"cross", 20, true, 0.0004, [](const trive_ssr_t& s) { return s.cross; }},
};
// Also in wire order: 6 + 10 + 22 + 21 + 27 = 86 bits with the satellite id.
const std::vector<Field> kClockFields = {
    {"iodc", 10, false, 1.0, [](const trive_ssr_t& s) { return double(s.iodc); }},
    {"c0", 22, true, 0.0001, [](const trive_ssr_t& s) { return s.c0; }},
    {"c1", 21, true, 0.000001, [](const trive_ssr_t& s) { return s.c1; }},
    {"c2", 27, true, 0.00000002, [](const trive_ssr_t& s) { return s.c2; }},
};
// Orbit fields followed by iodc and c0 only; c1 and c2 are not carried, giving 6 + 70 + 32 = 108
// bits. The elements are copied from the two lists above during static initialisation, so this
// definition must stay below them.
const std::vector<Field> kOrbitClockFields = {
    kOrbitFields[0], kOrbitFields[1], kOrbitFields[2], kOrbitFields[3], kClockFields[0], kClockFields[1],
};

// Range of a two's complement or unsigned field. A signed width of 22 gives -2097152 to 2097151,
// an unsigned width of 8 gives 0 to 255. The shift is done in 64 bits.
int64_t fieldMin(const Field& f) { return f.isSigned ? -(int64_t{1} << (f.width - 1)) : 0; }
int64_t fieldMax(const Field& f) {
    return f.isSigned ? (int64_t{1} << (f.width - 1)) - 1 : (int64_t{1} << f.width) - 1;
}

struct BlockSubtype {
    int subtype;
    int blockBits;
    const std::vector<Field>* fields;
};
// Each entry's position must equal its subtype, because BlockCountFollowsTheLength indexes this
// table with the subtype. The entries point at the lists above and do not copy them.
const BlockSubtype kBlockSubtypes[] = {
    {0, 76, &kOrbitFields}, {1, 86, &kClockFields}, {2, 108, &kOrbitClockFields}};

// Raw values of one block: min, max, or random within the field.
std::vector<int64_t> blockValues(const std::vector<Field>& fields, int kind, std::mt19937_64& rng) {
    // One raw value per field, in the order of the list, so that index f addresses the same field
    // in both.
    std::vector<int64_t> v;
    for (const Field& f : fields) {
        if (kind == 0) {
            v.push_back(fieldMin(f));
        } else if (kind == 1) {
            v.push_back(fieldMax(f));
        } else {
            // The distribution includes both ends, so the field limits can be passed unchanged.
            // The generator is taken by reference and moves on with each draw, so later blocks get
            // other values while a fixed seed keeps the run repeatable.
            std::uniform_int_distribution<int64_t> d(fieldMin(f), fieldMax(f));
            v.push_back(d(rng));
        }
    }
    return v;
}

}  // namespace

// The two message types differ by the 4-bit service id: a 4055 header has 48 bits, a 4060 header
// 44. Both fill 6 bytes, the second with 4 bits of padding.
TEST(TriveHeader, LengthsAndFieldsOfBothMessages) {
    {
        const auto msg = triveHeader(4055, 2, 345678, 7, 9, 11).bytes();
        ASSERT_EQ(msg.size(), 6u);
        trive_header_t h;
        ASSERT_EQ(parseTriveSSRHeader(&h, msg.data(), msg.size()), 0);
        EXPECT_EQ(h.type, 4055u);
        EXPECT_EQ(h.srvId, 11u);
        EXPECT_EQ(h.subtype, 2u);
        EXPECT_EQ(h.epoch_time, 345678u);
        EXPECT_EQ(h.interval, 7u);
        EXPECT_EQ(h.iod, 9u);
    }
    {
        auto p = triveHeader(4060, 8, 604799, 15, 15);  // the last second of a week
        EXPECT_EQ(p.bits(), 44);
        const auto msg = p.bytes();
        trive_header_t h;
        // Preset to a value the message cannot supply, so the check below shows that the parser
        // leaves the field alone instead of clearing it.
        h.srvId = 13;
        ASSERT_EQ(parseTriveSSRHeader(&h, msg.data(), msg.size()), 0);
        EXPECT_EQ(h.type, 4060u);
        EXPECT_EQ(h.srvId, 13u);  // not carried by 4060
        EXPECT_EQ(h.subtype, 8u);
        EXPECT_EQ(h.epoch_time, 604799u);
        EXPECT_EQ(h.interval, 15u);
        EXPECT_EQ(h.iod, 15u);
    }
}

// Three ways to refuse a header of sufficient length. An unknown type writes only an error line,
// an unknown subtype first prints the decoded fields to stdout and then the error, and subtype 14
// is refused without any output for both types.
TEST(TriveHeader, MessagesOfRejectedHeaders) {
    struct Case {
        std::vector<uint8_t> msg;
        const char* out;
        const char* err;
    };
    BitPacker wrongType;
    // 12 + 36 bits make 6 full bytes, so the message is refused for its type and not for its
    // length.
    wrongType.put(1234, 12).put(0, 36);
    const Case cases[] = {
        {wrongType.bytes(), "", "parseTriveSSRHeader:: unknown type : 1234\n"},
        {triveHeader(4055, 9, 1000, 2, 5, 3).bytes(),
         "type : 4055, srv id: 3, subtype: 9, epoch_time : 1000, interval: 2, iod: 5\n",
         "parseTriveSSRHeader:: unknown subtype : 9\n"},
        {triveHeader(4060, 15, 7, 1, 2).bytes(),
         "type : 4060, subtype: 15, epoch_time : 7, interval: 1, iod: 2\n",
         "parseTriveSSRHeader:: unknown subtype : 15\n"},
        {triveHeader(4055, 14, 1000).bytes(), "", ""},
        {triveHeader(4060, 14, 1000).bytes(), "", ""},
    };
    for (const Case& c : cases) {
        trive_header_t h;
        ExactBuffer buf(c.msg, c.msg.size());
        // Each capture must be ended by its GetCaptured call before the next one starts, since
        // gtest allows only one capturer per stream. Results are therefore fetched inside the loop
        // for every case.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(parseTriveSSRHeader(&h, buf.data.get(), buf.size), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

TEST(TriveHeader, ShortMessagesAreRefusedWithoutReadingPastThem) {
    struct Case {
        int type;
        size_t len;
        int result;
    };
    // The limit is 6 bytes for both types: 5 bytes are 40 bits, too few even for the 44-bit header
    // of 4060. Lengths 0 and 1 cannot even hold the 12-bit type.
    const Case cases[] = {{4055, 0, -1}, {4055, 1, -1}, {4055, 5, -1}, {4055, 6, 0},
                          {4060, 0, -1}, {4060, 1, -1}, {4060, 5, -1}, {4060, 6, 0}};
    for (const Case& c : cases) {
        const auto msg = triveHeader(c.type, 1, 100).bytes();
        ExactBuffer buf(msg, c.len);
        // Distinct start values, so that any write by a refused parse shows up in the checks of
        // type and epoch_time below.
        trive_header_t h{1, 2, 3, 4, 5, 6};
        testing::internal::CaptureStderr();
        EXPECT_EQ(parseTriveSSRHeader(&h, buf.data.get(), buf.size), c.result) << c.type << " " << c.len;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.result < 0) {
            EXPECT_EQ(err, "parseTriveSSRHeader:: message too short : " + std::to_string(c.len) + "\n");
            EXPECT_EQ(h.type, 1u);
            EXPECT_EQ(h.epoch_time, 4u);
            // The same cut message through the full decoder: it must pass the header's refusal on,
            // and the record must keep 0xFFFFFFFF, the epoch of a fresh record. The error text was
            // checked above, so here it is captured and dropped.
            auto rec = newRecord();
            testing::internal::CaptureStderr();
            EXPECT_EQ(parse(*rec, msg, c.len), -1);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(rec->epoch, 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// An epoch time of 604800 s or more (the 20-bit field reaches 1048575) is no second of a week: the
// header and the message are refused, the record left as it was, with one line each.
TEST(TriveHeader, EpochTimesOutsideTheWeekAreRefused) {
    // The cases sit on both sides of the limit, with 604799 the last accepted value and 604800 the
    // first refused one, plus the largest value the field can hold.
    const struct {
        int type;
        int epoch;
        bool refused;
    } cases[] = {
        {4055, 0, false},     {4055, 604799, false}, {4055, 604800, true},
        {4060, 604800, true}, {4055, 1048575, true}, {4060, 1048575, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.epoch));
        BitPacker p = triveHeader(c.type, 7, c.epoch);
        // 4 x 12 + 3 x 10 = 78 zero bits, a complete body. An accepted message therefore decodes
        // fully and returns 8, and a refusal can only come from the epoch.
        p.put(0, 78);  // a subtype 7 body
        const auto msg = p.bytes();
        // The same text is expected from the header parser and from the full decoder, so the
        // decoder must not add a line of its own when the header is refused.
        const std::string line =
            "parseTriveSSRHeader:: epoch time outside a week : " + std::to_string(c.epoch) + " (message " +
            std::to_string(c.type) + ", subtype 7) refused\n";
        trive_header_t h;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parseTriveSSRHeader(&h, msg.data(), msg.size()), c.refused ? -1 : 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.refused ? line : "");

        auto rec = newRecord();
        // Neither preset value matches the message: an accepted one must change the epoch and turn
        // sub7[0] from 5 into 0, a refused one must leave 1000 and 5 in place.
        rec->epoch = 1000;
        rec->sub7[0] = 5;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse(*rec, msg, msg.size()), c.refused ? -1 : 8);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.refused ? line : "");
        EXPECT_EQ(rec->epoch, c.refused ? 1000u : static_cast<uint32_t>(c.epoch));
        EXPECT_EQ(rec->sub7[0], c.refused ? 5 : 0);
    }
}

// Given a gate, a flood of such messages says only the lines the gate lets through, asked by the
// line's kind.
TEST(TriveHeader, EpochRefusalLinesGoThroughTheGate) {
    const auto msg = triveHeader(4055, 0, 1048575).bytes();
    std::vector<std::string> asked;
    int open = 2;
    // Records every question and answers yes twice. With open starting at 2 the calls compare 2,
    // 1, 0, -1 and so on with zero, so the third call and those after it are denied.
    const TriveLineGate gate = [&](const char* kind) {
        asked.emplace_back(kind);
        return open-- > 0;
    };
    testing::internal::CaptureStderr();
    for (int k = 0; k < 1000; ++k) {
        trive_header_t h;
        // The gate affects only the output; the message is refused all the same when its line is
        // suppressed.
        EXPECT_EQ(parseTriveSSRHeader(&h, msg.data(), msg.size(), gate), -1);
    }
    const std::string line =
        "parseTriveSSRHeader:: epoch time outside a week : 1048575 (message 4055, subtype 0) refused\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
    // The gate is asked once per refused message, also after it has closed, so it can count or
    // time what it holds back.
    ASSERT_EQ(asked.size(), 1000u);
    // The kind is the fixed start of the line without the epoch value. Messages with different bad
    // epochs thus share one kind and cannot each claim a fresh allowance.
    EXPECT_EQ(asked.front(), "parseTriveSSRHeader:: epoch time outside a week");
}

// Every combination of the three block subtypes and both message types is packed from the field
// lists, decoded and compared field by field. Three blocks per message also show that each block
// starts where the one before it ended, including when the header ends in the middle of a byte.
TEST(TriveDecoder, SatelliteBlocksRoundTripAtTheirExtremes) {
    std::mt19937_64 rng(4055);
    for (const BlockSubtype& st : kBlockSubtypes) {
        for (int type : {4055, 4060}) {
            // satellites 1, 32, 17 with the minimum, maximum and a random value of every field
            const int prns[] = {1, 32, 17};
            std::vector<std::vector<int64_t>> values;
            // The mask keeps the low 20 bits, the width of the epoch field, and leaves 604799
            // unchanged.
            BitPacker p = triveHeader(type, st.subtype, 604799 & 0xFFFFF);
            for (int k = 0; k < 3; ++k) {
                values.push_back(blockValues(*st.fields, k, rng));
                p.put(prns[k], 6);
                for (size_t f = 0; f < st.fields->size(); ++f) p.put(values[k][f], (*st.fields)[f].width);
            }
            auto rec = newRecord();
            ASSERT_EQ(parse(*rec, p.bytes()), st.subtype + 1);
            ASSERT_EQ(rec->ssr.count, 3);
            for (int k = 0; k < 3; ++k) {
                const trive_ssr_t& s = rec->ssr.data[k];
                EXPECT_EQ(s.PRN, prns[k]);
                // PRN counts from 1, sat is the same satellite as an index from 0.
                EXPECT_EQ(s.sat, prns[k] - 1);
                for (size_t f = 0; f < st.fields->size(); ++f) {
                    const Field& fd = (*st.fields)[f];
                    // The expected value is raw value times scale; for radial the minimum gives
                    // -2097152 x 0.0001 = -209.7152.
                    EXPECT_DOUBLE_EQ(fd.get(s), static_cast<double>(values[k][f]) * fd.scale)
                        << "subtype " << st.subtype << " field " << fd.name << " kind " << k;
                }
            }
        }
    }
}

// The decoder derives the number of blocks from the message length, since no count is transmitted.
// Four blocks are always packed and the length passed in cuts them, so the bits after the last
// whole block are real data and not just padding.
TEST(TriveDecoder, BlockCountFollowsTheLength) {
    struct Case {
        int subtype;
        int type;
        size_t bytes;    // message length
        int satellites;  // whole blocks decoded
    };
    const Case cases[] = {
        {0, 4060, 25, 2},  // 200 bits = 44 + 2 x 76 + 4 spare
        {0, 4060, 14, 0},  // 112 bits < 44 + 76
        {1, 4060, 26, 1},  // 208 bits = 44 + 86 + 78 spare
        {1, 4060, 27, 2},  // 216 bits = 44 + 2 x 86 exactly
        {2, 4055, 32, 1},  // 256 bits < 48 + 2 x 108
        {2, 4055, 33, 2},  // 264 bits = 48 + 2 x 108 exactly
    };
    for (const Case& c : cases) {
        const BlockSubtype& st = kBlockSubtypes[c.subtype];
        BitPacker p = triveHeader(c.type, c.subtype, 1000);
        for (int prn = 1; prn <= 4; ++prn) {
            p.put(prn, 6);
            for (const Field& f : *st.fields) p.put(1, f.width);
        }
        auto rec = newRecord();
        // A header without a single whole block still counts as decoded: 14 bytes of subtype 0
        // return 1 with an empty list.
        EXPECT_EQ(parse(*rec, p.bytes(), c.bytes), c.subtype + 1);
        EXPECT_EQ(rec->ssr.count, c.satellites) << c.subtype << " " << c.bytes;
    }
    // the exact body of 2 x 86 bits with a 4055 header: 48 + 172 = 220 bits, 28 bytes
    BitPacker p = triveHeader(4055, 1, 1000);
    for (int prn = 1; prn <= 2; ++prn) {
        p.put(prn, 6);
        // -1 sets all bits of each field, the unsigned iodc included.
        for (const Field& f : kClockFields) p.put(-1, f.width);
    }
    EXPECT_EQ(p.bits(), 220);
    auto rec = newRecord();
    // 220 bits are padded to 224; the 4 spare bits must not be taken for a third block.
    EXPECT_EQ(parse(*rec, p.bytes()), 2);
    EXPECT_EQ(rec->ssr.count, 2);
}

// Satellites are matched by id across messages of one epoch, each message filling only the fields
// it carries. A message with a different epoch empties the satellite list, but not the rest of the
// record.
TEST(TriveDecoder, MessagesOfOneEpochMergeAndANewEpochRestartsTheList) {
    auto rec = newRecord();
    BitPacker orbit = triveHeader(4060, 0, 5000);
    for (int prn : {3, 9}) orbit.put(prn, 6).put(10 + prn, 8).put(prn * 100, 22).put(0, 20).put(0, 20);
    BitPacker clock = triveHeader(4060, 1, 5000);
    // The satellites come in the opposite order to the orbit message, so merging by position in
    // the message would mix up 3 and 9.
    for (int prn : {9, 3}) clock.put(prn, 6).put(20 + prn, 10).put(-prn * 10, 22).put(5, 21).put(-7, 27);
    BitPacker trop = triveHeader(4060, 5, 5000);
    for (int i = 0; i < 32; ++i) trop.put(i + 1, 6).put(2300 + i, 16).put(-i, 14);
    ASSERT_EQ(parse(*rec, orbit.bytes()), 1);
    ASSERT_EQ(parse(*rec, clock.bytes()), 2);
    ASSERT_EQ(parse(*rec, trop.bytes()), 6);
    EXPECT_EQ(rec->epoch, 5000u);
    ASSERT_EQ(rec->ssr.count, 2);
    for (int prn : {3, 9}) {
        const trive_ssr_t* s = findSat(*rec, prn);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->iode, 10 + prn);
        EXPECT_DOUBLE_EQ(s->radial, prn * 100 * 0.0001);
        EXPECT_EQ(s->iodc, 20 + prn);
        EXPECT_DOUBLE_EQ(s->c0, -prn * 10 * 0.0001);
        EXPECT_DOUBLE_EQ(s->c1, 5 * 0.000001);
        EXPECT_DOUBLE_EQ(s->c2, -7 * 0.00000002);
    }
    // subtype 2 replaces orbit and c0 but keeps c1 and c2
    BitPacker both = triveHeader(4060, 2, 5000);
    // Satellite 3 with new orbit and c0 values; c1 and c2 are not in this subtype and must survive
    // from the clock message.
    both.put(3, 6).put(99, 8).put(1, 22).put(2, 20).put(3, 20).put(98, 10).put(4, 22);
    ASSERT_EQ(parse(*rec, both.bytes()), 3);
    const trive_ssr_t* s3 = findSat(*rec, 3);
    ASSERT_NE(s3, nullptr);
    EXPECT_EQ(s3->iode, 99);
    EXPECT_EQ(s3->iodc, 98);
    EXPECT_DOUBLE_EQ(s3->c0, 4 * 0.0001);
    EXPECT_DOUBLE_EQ(s3->c1, 5 * 0.000001);
    EXPECT_DOUBLE_EQ(s3->c2, -7 * 0.00000002);

    // Set by hand to show that the restart caused by the next epoch leaves these two fields alone.
    rec->received = 0x23;
    rec->expected = 0x7F;
    BitPacker next = triveHeader(4060, 0, 5005, 3, 4);
    next.put(12, 6).put(1, 8).put(0, 22).put(0, 20).put(0, 20);
    ASSERT_EQ(parse(*rec, next.bytes()), 1);
    EXPECT_EQ(rec->epoch, 5005u);
    EXPECT_EQ(rec->interval, 3u);
    EXPECT_EQ(rec->iod, 4u);
    ASSERT_EQ(rec->ssr.count, 1);
    EXPECT_EQ(rec->ssr.data[0].PRN, 12);
    // The old second entry must be back in its empty state; lowering count alone would leave stale
    // values that a later satellite in that slot could inherit.
    EXPECT_EQ(rec->ssr.data[1].PRN, -1);
    EXPECT_EQ(rec->ssr.data[1].sat, -1);
    EXPECT_EQ(rec->ssr.data[1].c1, 0.0);
    EXPECT_EQ(rec->received, 0x23u);
    EXPECT_EQ(rec->expected, 0x7Fu);
    // Troposphere from epoch 5000 is still there at epoch 5005: node 32 was packed as 2300 + 31,
    // times 0.001.
    EXPECT_DOUBLE_EQ(rec->trop[31].zhd, 2.331);
}

TEST(TriveDecoder, BiasesRoundTripAtTheirExtremes) {
    // satellite 32 with three biases (min, max, mixed), satellite 1 with none, satellite 7 with one
    BitPacker p = triveHeader(4055, 3, 77);
    // A block is a 6-bit satellite id and a 2-bit count, then per bias a 6-bit signal id, a 14-bit
    // code and a 16-bit phase. Code and phase scale by 0.01, so -8192 becomes -81.92.
    p.put(32, 6).put(3, 2);
    p.put(0, 6).put(-8192, 14).put(-32768, 16);
    p.put(63, 6).put(8191, 14).put(32767, 16);
    p.put(17, 6).put(-1, 14).put(1, 16);
    p.put(1, 6).put(0, 2);
    p.put(7, 6).put(1, 2).put(5, 6).put(123, 14).put(-456, 16);
    p.put(0, 42);  // spare bits: a block of satellite 0 without biases
    auto rec = newRecord();
    ASSERT_EQ(parse(*rec, p.bytes()), 4);
    ASSERT_EQ(rec->ssr.count, 3);
    const trive_ssr_t* s32 = findSat(*rec, 32);
    ASSERT_NE(s32, nullptr);
    ASSERT_EQ(s32->nbias, 3);
    EXPECT_EQ(s32->bias[0].sigId, 0);
    EXPECT_DOUBLE_EQ(s32->bias[0].code, -81.92);
    EXPECT_DOUBLE_EQ(s32->bias[0].phase, -327.68);
    EXPECT_EQ(s32->bias[1].sigId, 63);
    EXPECT_DOUBLE_EQ(s32->bias[1].code, 81.91);
    EXPECT_DOUBLE_EQ(s32->bias[1].phase, 327.67);
    EXPECT_DOUBLE_EQ(s32->bias[2].code, -0.01);
    // A satellite that announces no biases still gets its entry in the list.
    EXPECT_EQ(findSat(*rec, 1)->nbias, 0);
    const trive_ssr_t* s7 = findSat(*rec, 7);
    ASSERT_EQ(s7->nbias, 1);
    EXPECT_EQ(s7->bias[0].sigId, 5);
    EXPECT_DOUBLE_EQ(s7->bias[0].code, 1.23);
    EXPECT_DOUBLE_EQ(s7->bias[0].phase, -4.56);
}

TEST(TriveDecoder, SlantIonosphereStoresL1MetresAndClampsTo32Values) {
    // One TEC unit is 1e16 electrons per square metre, and the delay is 40.3 x TEC / f² at the L1
    // frequency of 1575.42 MHz, about 0.1624 m. The transmitted step is a hundredth of that, hence
    // the factor 0.001623724475119947 in the checks below.
    EXPECT_NEAR(kTecuToL1Metres, 40.3e16 / (1575.42e6 * 1575.42e6), 1e-16);
    BitPacker p = triveHeader(4060, 4, 300);
    // A block is a 6-bit satellite id and a 6-bit count, then 22 bits per value: grid id (6) and
    // raw value (16).
    p.put(5, 6).put(3, 6).put(1, 6).put(0, 16).put(32, 6).put(65535, 16).put(17, 6).put(1000, 16);
    // 63 announced values: the record keeps the first 32, the rest is consumed
    p.put(9, 6).put(63, 6);
    // Grid ids run from 1 to 32 and start over, while the raw value is k itself. The last value
    // kept is k = 31 with grid id 32; a later value written over it would show a different raw
    // value.
    for (int k = 0; k < 63; ++k) p.put(k % 32 + 1, 6).put(k, 16);
    // Found correctly only if the reader moved past all 63 values of satellite 9 and not just the
    // 32 it stored. The block's 34 bits and 6 bits of padding leave 40, just above the 38 the
    // decoder asks for.
    p.put(6, 6).put(1, 6).put(2, 6).put(42, 16);
    auto rec = newRecord();
    ASSERT_EQ(parse(*rec, p.bytes()), 5);
    ASSERT_EQ(rec->ssr.count, 3);
    const trive_ssr_t* s5 = findSat(*rec, 5);
    ASSERT_EQ(s5->nstec, 3);
    EXPECT_EQ(s5->stecGrid[0].gridId, 1u);
    EXPECT_EQ(s5->stecGrid[0].stec, 0.0);
    EXPECT_EQ(s5->stecGrid[1].gridId, 32u);
    EXPECT_DOUBLE_EQ(s5->stecGrid[1].stec, 65535 * 0.001623724475119947);
    EXPECT_EQ(s5->stecGrid[2].gridId, 17u);
    EXPECT_DOUBLE_EQ(s5->stecGrid[2].stec, 1000 * 0.001623724475119947);
    const trive_ssr_t* s9 = findSat(*rec, 9);
    ASSERT_EQ(s9->nstec, 32);
    EXPECT_EQ(s9->stecGrid[31].gridId, 32u);
    EXPECT_DOUBLE_EQ(s9->stecGrid[31].stec, 31 * 0.001623724475119947);
    const trive_ssr_t* s6 = findSat(*rec, 6);
    ASSERT_NE(s6, nullptr);
    ASSERT_EQ(s6->nstec, 1);
    EXPECT_EQ(s6->stecGrid[0].gridId, 2u);
    EXPECT_DOUBLE_EQ(s6->stecGrid[0].stec, 42 * 0.001623724475119947);
}

TEST(TriveDecoder, TroposphereSubtype7AndSubtype8RoundTrip) {
    auto rec = newRecord();
    BitPacker trop = triveHeader(4055, 5, 9);
    for (int i = 0; i < 32; ++i) {
        // Even blocks pair the lowest zhd with the highest zwd, odd ones the reverse, so a shifted
        // or swapped field cannot give the expected value.
        const int zhd = i % 2 == 0 ? -32768 : 32767;
        const int zwd = i % 2 == 0 ? 8191 : -8192;
        // Ids run backwards from 32 to 1, yet trop[0] must receive the first block, the one with
        // id 32.
        trop.put(32 - i, 6).put(zhd, 16).put(zwd, 14);  // node ids are not used: blocks go in order
    }
    EXPECT_EQ(trop.bits(), 48 + 1152);
    ASSERT_EQ(parse(*rec, trop.bytes()), 6);
    EXPECT_DOUBLE_EQ(rec->trop[0].zhd, -32.768);
    EXPECT_DOUBLE_EQ(rec->trop[0].zwd, 8.191);
    EXPECT_DOUBLE_EQ(rec->trop[31].zhd, 32.767);
    EXPECT_DOUBLE_EQ(rec->trop[31].zwd, -8.192);

    BitPacker s7 = triveHeader(4060, 7, 9);
    // The scale is not the same for all seven values: the first three are multiplied by 0.1, the
    // others by 0.01. The same raw 2047 therefore reads 204.7 in second place and 20.47 in fourth.
    s7.put(-2048, 12).put(2047, 12).put(-1, 12).put(2047, 12).put(-512, 10).put(511, 10).put(0, 10);
    ASSERT_EQ(parse(*rec, s7.bytes()), 8);
    const double sub7[7] = {-204.8, 204.7, -0.1, 20.47, -5.12, 5.11, 0.0};
    for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(rec->sub7[k], sub7[k]) << k;

    BitPacker s8 = triveHeader(4060, 8, 9);
    // The top bit is set and every nibble differs, so sign trouble, a cut to 32 bits or swapped
    // halves would all show.
    s8.put(static_cast<int64_t>(0xFEDCBA9876543210ULL), 64).put(63, 6);
    ASSERT_EQ(parse(*rec, s8.bytes()), 9);
    EXPECT_EQ(rec->sub8Bits, 0xFEDCBA9876543210ULL);
    EXPECT_EQ(rec->sub8Value, 63u);
}

TEST(TriveDecoder, QualityBlockListsAndValues) {
    struct Case {
        uint64_t satMask;
        int sigMask;
    };
    // Masks with only the outermost bits, with none, with all, and with a single inner bit. The
    // empty masks must still decode, with both lists empty after 48 + 72 bits.
    const Case cases[] = {
        {0x8000000000000001ULL, 0x41}, {0, 0}, {~0ULL, 0x7F}, {0x0000000100000000ULL, 0x08}};
    for (const Case& c : cases) {
        std::vector<int> sats;
        // The highest bit stands for satellite 1 and the lowest for 64, so 0x8000000000000001
        // gives 1 and 64, and bit 32 gives satellite 32. The signal mask works the same way over 7
        // bits: 0x41 gives 1 and 7, 0x08 gives 4.
        for (int n = 63; n >= 0; --n) {
            if ((c.satMask >> n) & 1) sats.push_back(64 - n);
        }
        std::vector<int> sigs;
        for (int n = 6; n >= 0; --n) {
            if ((c.sigMask >> n) & 1) sigs.push_back(7 - n);
        }
        const int ns = static_cast<int>(sats.size());
        const int ng = static_cast<int>(sigs.size());
        BitPacker p = triveHeader(4055, 6, 12);
        // The flag is sent as 0 because a fresh record holds 1, so the check on flag6 proves that
        // it was decoded.
        p.put(static_cast<int64_t>(c.satMask), 64).put(c.sigMask, 7).put(0, 1);
        for (int i = 0; i < ns; ++i) p.put(255, 8).put(i % 256, 8);
        // Signals form the outer loop and satellites the inner one. s * 64 + i reaches at most
        // 447, so each cell has its own value and a swapped loop order is noticed.
        for (int s = 0; s < ng; ++s)
            for (int i = 0; i < ns; ++i) p.put(511, 9).put((s * 64 + i) % 512, 9);
        for (int s = 0; s < ng; ++s) p.put(127, 7).put(s, 7);
        EXPECT_EQ(p.bits(), 48 + 72 + ns * 16 + ng * ns * 18 + ng * 14);
        auto rec = newRecord();
        ASSERT_EQ(parse(*rec, p.bytes()), 7);
        EXPECT_EQ(rec->satMask, c.satMask);
        EXPECT_EQ(rec->sigMask, c.sigMask);
        EXPECT_EQ(rec->flag6, 0);
        // The lists are packed: position i is the i-th set bit of the mask, not the satellite
        // number minus one.
        ASSERT_EQ(rec->nsat, ns);
        ASSERT_EQ(rec->nsig, ng);
        for (int i = 0; i < ns; ++i) {
            EXPECT_EQ(rec->satIds[i], sats[i]);
            EXPECT_DOUBLE_EQ(rec->satValues[i][0], 0.255);
            EXPECT_DOUBLE_EQ(rec->satValues[i][1], (i % 256) * 0.001);
        }
        for (int s = 0; s < ng; ++s) {
            EXPECT_EQ(rec->sigIds[s], sigs[s]);
            EXPECT_DOUBLE_EQ(rec->sigValues[s][0], 0.127);
            EXPECT_DOUBLE_EQ(rec->sigValues[s][1], s * 0.001);
            for (int i = 0; i < ns; ++i) {
                EXPECT_DOUBLE_EQ(rec->sigSatValues[s][i][0], 0.511);
                EXPECT_DOUBLE_EQ(rec->sigSatValues[s][i][1], ((s * 64 + i) % 512) * 0.001);
            }
        }
    }
}

TEST(TriveDecoder, SatelliteIdsOutsideGpsRangeAreSkipped) {
    BitPacker p = triveHeader(4060, 0, 50);
    // Only 1 and 2 lie within 1 to 32. The others are dropped, but their 76 bits must still be
    // consumed for the next block to line up.
    for (int id : {0, 33, 1, 63, 2}) p.put(id, 6).put(id, 8).put(id, 22).put(0, 20).put(0, 20);
    auto rec = newRecord();
    ASSERT_EQ(parse(*rec, p.bytes()), 1);
    ASSERT_EQ(rec->ssr.count, 2);
    EXPECT_EQ(rec->ssr.data[0].PRN, 1);
    EXPECT_EQ(rec->ssr.data[0].iode, 1);  // not overwritten by satellites 33 and 63
    EXPECT_EQ(rec->ssr.data[1].PRN, 2);

    // slant-ionosphere values of a skipped satellite are consumed too
    BitPacker q = triveHeader(4060, 4, 50);
    // Satellite 40 with two values is skipped, then satellite 1 follows with one. The message has
    // 134 bits, padded to 136, and the second block starts at bit 100, so 36 bits remain there and
    // it is not read.
    q.put(40, 6).put(2, 6).put(1, 6).put(7, 16).put(2, 6).put(8, 16).put(1, 6).put(1, 6).put(3, 6).put(9, 16);
    // a block is read only while more than 38 bits remain: the last one-value block (34 bits) needs spare
    // bits
    ASSERT_EQ(parse(*rec, q.bytes()), 5);
    EXPECT_EQ(rec->ssr.data[0].nstec, 0);
    // Eight more bits make 18 bytes, so 44 bits remain at the second block and it is now decoded
    // into the entry left by the first message.
    q.put(0, 8);
    ASSERT_EQ(parse(*rec, q.bytes()), 5);
    ASSERT_EQ(rec->ssr.count, 2);
    ASSERT_EQ(rec->ssr.data[0].nstec, 1);
    EXPECT_EQ(rec->ssr.data[0].stecGrid[0].gridId, 3u);
}

TEST(TriveDecoder, FullListThrowsAndKeepsStoredEntries) {
    auto rec = newRecord();
    // The epoch must equal that of the message; a different one would restart the list and make
    // room for the new satellite.
    rec->epoch = 50;
    rec->ssr.count = 64;
    // Satellite 5 has index 4, which none of these entries holds, so the decoder must look for a
    // new slot instead of merging.
    for (int i = 0; i < 64; ++i) rec->ssr.data[i].sat = 100 + i;  // entries of no GPS index
    BitPacker p = triveHeader(4060, 0, 50);
    p.put(5, 6).put(1, 8).put(1, 22).put(1, 20).put(1, 20);
    try {
        parse(*rec, p.bytes());
        FAIL() << "65th entry accepted";
    } catch (const char* s) {
        EXPECT_STREQ(s, "full");
    }
    EXPECT_EQ(rec->ssr.count, 64);
    EXPECT_EQ(rec->ssr.data[63].sat, 163);
}

TEST(TriveDecoder, ShortBodiesAreRefusedAndLeaveTheRecordUntouched) {
    // messages whose body ends before their content: the header is whole, the body is not
    std::vector<std::pair<int, std::vector<uint8_t>>> msgs;
    {
        BitPacker p = triveHeader(4060, 3, 70);
        // Two of the three announced biases, each written as one 36-bit number because its parts
        // do not matter here.
        p.put(4, 6).put(3, 2).put(1, 36).put(2, 36);  // third bias missing; 42+ bits remain at the block
        msgs.push_back({3, p.bytes()});
    }
    {
        BitPacker p = triveHeader(4060, 4, 70);
        p.put(4, 6).put(63, 6).put(0, 22 * 10);  // 63 values announced, 10 present
        msgs.push_back({4, p.bytes()});
    }
    {
        BitPacker p = triveHeader(4060, 5, 70);
        p.put(0, 1140);  // 148 bytes; 149 would hold the 1196 bits
        msgs.push_back({5, p.bytes()});
    }
    {
        BitPacker p = triveHeader(4060, 6, 70);
        p.put(static_cast<int64_t>(~0ULL), 64)
            .put(0x7F, 7)
            .put(1, 1)
            .put(0, 800);  // full masks, ~9300 bits needed
        msgs.push_back({6, p.bytes()});
    }
    {
        BitPacker p = triveHeader(4060, 6, 70);
        p.put(0, 40);  // masks cut off
        msgs.push_back({6, p.bytes()});
    }
    {
        BitPacker p = triveHeader(4060, 7, 70);
        // 44 + 70 = 114 bits are padded to 15 bytes, so 76 bits follow the header where the body
        // takes 78.
        p.put(0, 70);  // 72 bits with padding < 78
        msgs.push_back({7, p.bytes()});
    }
    {
        BitPacker p = triveHeader(4060, 8, 70);
        // The body takes 64 + 6 = 70 bits; 60 are present and the total of 104 bits needs no
        // padding.
        p.put(0, 60);
        msgs.push_back({8, p.bytes()});
    }
    for (const auto& [subtype, msg] : msgs) {
        auto rec = newRecord();
        // Differs from the messages' epoch of 70, so a decoder that restarted the list before
        // checking the body would be caught. The stored satellite is the one named in the bias and
        // ionosphere messages, so a partly written entry would show as well.
        rec->epoch = 69;
        rec->ssr.count = 1;
        rec->ssr.data[0].PRN = 4;
        rec->ssr.data[0].sat = 3;
        auto before = newRecord();
        // A byte copy and not an assignment, so that padding matches too for sameBytes.
        std::memcpy(before.get(), rec.get(), sizeof(_trive_data));
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse(*rec, msg), -1) << subtype;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "parseTriveSSR:: subtype = " + std::to_string(subtype) + " parsing error\n");
        EXPECT_TRUE(sameBytes(*rec, *before)) << subtype;
    }
}

namespace {

// One valid message of every subtype with every kind of content.
std::vector<std::vector<uint8_t>> sampleMessages() {
    std::vector<std::vector<uint8_t>> out;
    std::mt19937_64 rng(7);
    for (const BlockSubtype& st : kBlockSubtypes) {
        BitPacker p = triveHeader(st.subtype % 2 ? 4055 : 4060, st.subtype, 1234);
        // Satellite 40 is out of range, so each of these messages yields two entries and also
        // covers the skipping of a block.
        for (int prn : {2, 31, 40}) {
            p.put(prn, 6);
            const auto v = blockValues(*st.fields, 2, rng);
            for (size_t f = 0; f < v.size(); ++f) p.put(v[f], (*st.fields)[f].width);
        }
        // The messages are added in order of subtype, 0 to 8, so message m is expected to return m
        // + 1.
        out.push_back(p.bytes());
    }
    BitPacker b = triveHeader(4055, 3, 1234);
    b.put(2, 6).put(3, 2).put(1, 36).put(2, 36).put(3, 36).put(31, 6).put(1, 2).put(-1, 36);
    out.push_back(b.bytes());
    BitPacker s = triveHeader(4060, 4, 1234);
    s.put(2, 6).put(40, 6);
    // 40 values exceed the 32 a record keeps, and k % 33 also produces grid id 0. The largest raw
    // value, 39000, still fits 16 bits.
    for (int k = 0; k < 40; ++k) s.put(k % 33, 6).put(k * 1000, 16);
    s.put(31, 6).put(2, 6).put(1, 22).put(2, 22);
    out.push_back(s.bytes());
    BitPacker t = triveHeader(4055, 5, 1234);
    for (int i = 0; i < 32; ++i) t.put(i + 1, 6).put(2300, 16).put(100, 14);
    out.push_back(t.bytes());
    BitPacker q = triveHeader(4060, 6, 1234);
    // Four satellites and three signals are set. The lines below must supply matching amounts: 4 x
    // 16 bits, 3 x 4 pairs of 9 bits and 3 x 14 bits.
    q.put(static_cast<int64_t>(0xC000000000000003ULL), 64).put(0x23, 7).put(1, 1);
    q.put(0x5A5A5A5A, 4 * 16);
    for (int k = 0; k < 3 * 4 * 2; ++k) q.put(k * 37 % 512, 9);
    q.put(0x3FFF, 3 * 14);
    out.push_back(q.bytes());
    BitPacker u = triveHeader(4060, 7, 1234);
    u.put(-7, 12).put(2000, 12).put(5, 12).put(-1000, 12).put(300, 10).put(-300, 10).put(1, 10);
    out.push_back(u.bytes());
    BitPacker v = triveHeader(4055, 8, 1234);
    v.put(-3, 64).put(5, 6);
    out.push_back(v.bytes());
    return out;
}

// Decodes msg into a fresh record and checks the result codes: a refused message leaves no trace.
void checkClean(const std::vector<uint8_t>& msg, size_t len, const char* what) {
    auto rec = newRecord();
    auto before = newRecord();
    int r = 0;
    try {
        r = parse(*rec, msg, len);
    } catch (const char*) {
        // One message can add at most 32 different satellites to an empty list of 64, so the
        // exception must not occur here.
        FAIL() << what << ": full list from one message";
    }
    EXPECT_GE(r, -1) << what;
    EXPECT_LE(r, 9) << what;
    // Only ids 1 to 32 are accepted and repeats merge into one entry, so a single message cannot
    // exceed 32.
    EXPECT_LE(rec->ssr.count, 32) << what;
    for (int i = 0; i < rec->ssr.count; ++i) {
        EXPECT_LE(rec->ssr.data[i].nstec, 32) << what;
        EXPECT_LE(rec->ssr.data[i].nbias, 3) << what;
        EXPECT_GE(rec->ssr.data[i].PRN, 1) << what;
        EXPECT_LE(rec->ssr.data[i].PRN, 32) << what;
    }
    if (r <= 0) {
        EXPECT_TRUE(sameBytes(*rec, *before)) << what;
    }
}

}  // namespace

// Cuts every sample to each shorter length, down to zero. What may happen depends on the body:
// lists of equal blocks keep the blocks that fit, bodies of known size must be refused.
TEST(TriveDecoder, TruncatedMessagesAreRefusedOrDecodeWholeBlocksOnly) {
    const auto msgs = sampleMessages();
    for (size_t m = 0; m < msgs.size(); ++m) {
        auto full = newRecord();
        const int expect = parse(*full, msgs[m]);
        ASSERT_GE(expect, 1) << m;
        for (size_t len = 0; len < msgs[m].size(); ++len) {
            const std::string what = "message " + std::to_string(m) + " cut to " + std::to_string(len);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            checkClean(msgs[m], len, what.c_str());
            auto rec = newRecord();
            const int r = parse(*rec, msgs[m], len);
            // Both captures end before the checks, so messages from failed expectations are not
            // swallowed.
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            if (expect <= 3) {
                // orbit and clock messages keep the blocks that fit
                if (r > 0) {
                    EXPECT_EQ(r, expect) << what;
                    EXPECT_LE(rec->ssr.count, full->ssr.count) << what;
                }
            } else if (expect >= 6 || len * 8 < 44) {
                // fixed-size and mask-sized bodies: the samples hold no spare bytes
                EXPECT_EQ(r, -1) << what;
            }
        }
    }
}

TEST(TriveDecoder, BitFlippedMessagesNeverReadPastTheirEnd) {
    // One capture spans the whole loop, because the flipped messages may print many refusal lines
    // whose text is not of interest.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto msgs = sampleMessages();
    for (size_t m = 0; m < msgs.size(); ++m) {
        for (size_t bit = 0; bit < msgs[m].size() * 8; ++bit) {
            auto msg = msgs[m];
            // Flips exactly one bit in a fresh copy, counting from the top bit of each byte. Every
            // bit is covered, so type, subtype, epoch, counts and masks are all hit.
            msg[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
            const std::string what = "message " + std::to_string(m) + " bit " + std::to_string(bit);
            checkClean(msg, msg.size(), what.c_str());
        }
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

TEST(TriveRecord, ResetClearsEverything) {
    auto rec = newRecord();
    EXPECT_EQ(rec->epoch, 0xFFFFFFFFu);
    // The empty state is not all zero: flag6 is 1, the satellite ids are -1 and the epoch has all
    // bits set. Clearing the record with memset to 0 would therefore not be a reset.
    EXPECT_EQ(rec->flag6, 1);
    EXPECT_EQ(rec->ssr.data[63].PRN, -1);
    // Fills the record with a pattern that matches none of the expected values, so each check
    // below passes only if reset() wrote that field. The cast to void* keeps compilers from
    // warning about memset on a class type.
    std::memset(static_cast<void*>(rec.get()), 0x5A, sizeof(_trive_data));
    rec->reset();
    EXPECT_EQ(rec->received, 0u);
    EXPECT_EQ(rec->expected, 0u);
    EXPECT_EQ(rec->epoch, 0xFFFFFFFFu);
    EXPECT_EQ(rec->interval, 0u);
    EXPECT_EQ(rec->ssr.count, 0);
    EXPECT_EQ(rec->ssr.data[17].sat, -1);
    EXPECT_EQ(rec->ssr.data[17].stecGrid[31].stec, 0.0);
    EXPECT_EQ(rec->trop[5].zwd, 0.0);
    EXPECT_EQ(rec->flag6, 1);
    EXPECT_EQ(rec->satMask, 0u);
    // The last element of the largest array, so a loop that stops one signal, satellite or value
    // too early is noticed.
    EXPECT_EQ(rec->sigSatValues[6][63][1], 0.0);
    EXPECT_EQ(rec->sub7[6], 0.0);
    EXPECT_EQ(rec->sub8Bits, 0u);
    EXPECT_EQ(rec->sub8Value, 0u);
    EXPECT_EQ(rec->nsat, 0);
    EXPECT_EQ(rec->satIds[63], 0);
    EXPECT_EQ(rec->sigIds[7], 0);
}

TEST(TriveRecord, DescribeWritesTheRecord) {
    auto rec = newRecord();
    rec->epoch = 100;
    rec->interval = 2;
    rec->iod = 3;
    // Takes the entry through the list and not by index, so that it is counted and appears in the
    // output.
    trive_ssr_t& s = rec->ssr.next();
    s.PRN = 7;
    s.sat = 6;
    s.iode = 11;
    s.radial = 0.5;
    s.along = -1.25;
    s.cross = 0;
    s.iodc = 12;
    // Small values switch to exponent form: 1e-5 is printed as 1e-05, the default format of a C++
    // stream.
    s.c0 = 1e-5;
    s.c1 = 2;
    s.c2 = 0.125;
    s.nbias = 1;
    s.bias[0] = {3, 0.25, -0.5};
    s.nstec = 2;
    s.stecGrid[0] = {1, 1.5};
    s.stecGrid[1] = {32, 2.75};
    rec->trop[0] = {2.3, 0.1};
    std::string expected =
        "----------------------------\n"
        "epoch time: 100, update interval: 2, iod ssr:3\n"
        "  PRN: 7\n"
        "     iode= 11, radial= 0.5, along= -1.25, cross= 0\n"
        "     iodc= 12, c0= 1e-05, c1= 2, c2= 0.125\n"
        "\n"
        "     sig id= 3, code= 0.25, phase= -0.5\n"
        "\n"
        "     grid id= 1, stec= 1.5\n"
        "     grid id= 32, stec= 2.75\n"
        "\n"
        "  Trop\n"
        "     grid 1: zhd= 2.3, zwd= 0.1\n";
    // Biases and slant values are listed only up to their counts, but the troposphere part has all
    // 32 nodes, unset ones included, and numbers them from 1.
    for (int j = 2; j <= 32; ++j) expected += "     grid " + std::to_string(j) + ": zhd= 0, zwd= 0\n";
    testing::internal::CaptureStdout();
    describeTriveData(rec.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}
