// The caster's source table: the field and line rules of the parser on text fixtures, the fetch over
// HTTP from a stand-in caster, and the table that RTKLIB's str2str serves as a real caster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "correction/ntrip_client.h"
#include "correction/ntrip_stand_in_caster.h"
#include "correction/ntrip_str2str_caster.h"
#include "engine/captured_output.h"

using corvane_test::capture;
using ntrip_test::StandInCaster;
using ntrip_test::Str2StrCaster;
using Record = NanoNTRIP::_source_table_record;

namespace {

const char kFailure[] = "NanoNTRIP::parseSourceTable: source record parsing failed\n";

const std::string kTable =
    "SOURCETABLE 200 OK\r\nServer: stand-in\r\nContent-Type: text/plain\r\n\r\n"
    "CAS;caster.example;2101;Caster;Org;0;DEU;52.5;13.4;0.0.0.0;0;http://x\r\n"
    "NET;EUREF;BKG;B;N;http://x;none;none;none\r\n"
    "STR;TRIVE;Berlin;RTCM 3.2;1004(1),1005(10);2;GPS+GLO;EUREF;DEU;52.41;13.07;1;0;sNTRIP;none;B;N;5400;\r\n"
    "NET;OTHER;BKG;B;N;http://x;none;none;none\r\n"
    "STR;SHORT;Potsdam;RTCM 3;1004;2;GPS;EUREF;DEU;52.5;13.07;0;0;sNTRIP;none;N;N;9600\r\n"
    "STR;MISC;Hamburg;RTCM 3.3;;;GPS;;DE;  53.55;-9.99; ;1;gen;none;D;Y;2400;a;b;c\r\n"
    "STR;BADLAT;Kiel;RTCM 3;1004;2;GPS;EUREF;DEU;north;10.1;0;0;g;none;B;N;1;\r\n"
    "STR;BADRATE;Kiel;RTCM 3;1004;2;GPS;EUREF;DEU;54.3;10.1;0;0;g;none;B;N;fast;\r\n"
    "ENDSOURCETABLE\r\n";

}  // namespace

TEST(NtripSourceTable, LinesAndFields) {
    NanoNTRIP client;
    const auto out =
        capture([&] { client.parseSourceTable(kTable.data(), static_cast<int>(kTable.size())); });
    // Lines before the first stream line pass quietly; the count of the next field is printed for
    // each line that holds "STR;" and ends or is complete; a bad number rejects its line.
    EXPECT_EQ(out.out, "20\n19\n20\n");
    EXPECT_EQ(out.err, std::string(kFailure) + kFailure + kFailure + kFailure);

    // The records, field by field as the ';'-separated line gives them.
    NanoNTRIP::_ntrip_param p;
    p.server = "127.0.0.1";
    p.port = 1;  // nothing listens: the fetch fails and the parsed records stay
    client.setParameters(p);
    client.setResolver([](const std::string&, int64_t, std::string& a) {
        a = "127.0.0.1";
        return true;
    });
    NanoNTRIP::_ntrip_timing t;
    t.connectTimeoutMs = 500;
    client.setTiming(t);
    std::vector<Record> records;
    capture([&] { records = client.sourceTable(); });
    ASSERT_EQ(records.size(), 2U);

    const Record& a = records[0];
    EXPECT_STREQ(a.type, "STR");
    EXPECT_EQ(a.mountpoint, "TRIVE");
    EXPECT_EQ(a.identifier, "Berlin");
    EXPECT_EQ(a.format, "RTCM 3.2");
    EXPECT_EQ(a.formatDetails, "1004(1),1005(10)");
    EXPECT_EQ(a.carrier, 2);
    EXPECT_EQ(a.navSystem, "GPS+GLO");
    EXPECT_EQ(a.network, "EUREF");
    EXPECT_STREQ(a.country, "DEU");
    EXPECT_FLOAT_EQ(a.latitude, 52.41F);
    EXPECT_FLOAT_EQ(a.longitude, 13.07F);
    EXPECT_EQ(a.nmea, 1);
    EXPECT_EQ(a.solution, 0);
    EXPECT_EQ(a.generator, "sNTRIP");
    EXPECT_EQ(a.compression, "none");
    EXPECT_EQ(a.authentication, 'B');
    EXPECT_EQ(a.fee, 'N');
    EXPECT_EQ(a.bitrate, 5400);
    EXPECT_EQ(a.misc, "");

    // Empty fields take the initial values, not those of the line before; a two-letter country
    // stays two letters; blanks before a number are skipped; the last field keeps its ';'.
    const Record& b = records[1];
    EXPECT_EQ(b.mountpoint, "MISC");
    EXPECT_EQ(b.formatDetails, "");
    EXPECT_EQ(b.carrier, 0);
    EXPECT_EQ(b.network, "");
    EXPECT_STREQ(b.country, "DE");
    EXPECT_FLOAT_EQ(b.latitude, 53.55F);
    EXPECT_FLOAT_EQ(b.longitude, -9.99F);
    EXPECT_EQ(b.nmea, 0);
    EXPECT_EQ(b.solution, 1);
    EXPECT_EQ(b.authentication, 'D');
    EXPECT_EQ(b.fee, 'Y');
    EXPECT_EQ(b.bitrate, 2400);
    EXPECT_EQ(b.misc, "a;b;c");
}

TEST(NtripSourceTable, TextsWithoutRecordsAndLineEnds) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> misc;  // of the records, in order
        std::string out;
    };
    const std::string line = "STR;A;Place;RTCM 3;1004;1;GPS;N;DEU;1.5;2.5;0;0;g;none;N;N;100;xyz";
    const Case cases[] = {
        {"no stream line", "CAS;a;1;b;c;0;DEU;1;2;0.0.0.0;0;x\r\nENDSOURCETABLE\r\n", {}, ""},
        {"CR LF", line + "\r\nENDSOURCETABLE\r\n", {"xyz"}, "20\n"},
        {"LF only", line + "\nENDSOURCETABLE\n", {"xyz"}, "20\n"},
        {"no end of line", line, {"xyz"}, "20\n"},
        {"short remainder", line + "\r\nSTR;B;c;d;e;1;\r\n", {"xyz"}, "20\n"},
        {"empty", "", {}, ""},
    };
    for (const Case& k : cases) {
        NanoNTRIP client;
        const std::string first = line + "\n";  // an earlier table that must go
        std::vector<std::string> misc;
        const auto out = capture([&] {
            client.parseSourceTable(first.data(), static_cast<int>(first.size()));
            client.parseSourceTable(k.text.data(), static_cast<int>(k.text.size()));
        });
        EXPECT_EQ(out.out, "20\n" + k.out) << k.name;
        EXPECT_EQ(out.err, "") << k.name;
        NanoNTRIP::_ntrip_param p;
        p.server = "127.0.0.1";
        p.port = 1;
        client.setParameters(p);
        client.setResolver([](const std::string&, int64_t, std::string& a) {
            a = "127.0.0.1";
            return true;
        });
        capture([&] {
            for (const Record& r : client.sourceTable()) misc.push_back(r.misc);
        });
        EXPECT_EQ(misc, k.misc) << k.name;
    }
}

TEST(NtripSourceTable, FetchedFromACaster) {
    StandInCaster caster({{StandInCaster::send(kTable), StandInCaster::close()}});
    NanoNTRIP client;
    NanoNTRIP::_ntrip_param p;
    p.server = "127.0.0.1";
    p.port = caster.port();
    p.mountpoint = "TRIVE";
    p.mode = NanoNTRIP::PM_HTTP;
    client.setParameters(p);
    client.m_state = NanoNTRIP::NR_RX_TIMEOUT;
    std::vector<Record> records;
    const auto out = capture([&] {
        records = client.sourceTable();
        return true;
    });
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].mountpoint, "TRIVE");
    EXPECT_EQ(records[1].mountpoint, "MISC");
    EXPECT_EQ(client.sourceTableText(), kTable);  // the whole reply, header included
    EXPECT_EQ(client.parameters().mountpoint, "TRIVE");
    EXPECT_EQ(client.m_state.load(), NanoNTRIP::NR_RX_TIMEOUT);  // the state word is not touched
    EXPECT_EQ(caster.received()[0].rfind("GET / HTTP/1.1\r\n", 0), 0U);

    // A second fetch that fails keeps the records and leaves no text.
    p.port = ntrip_test::freePort();
    client.setParameters(p);
    capture([&] { records = client.sourceTable(); });
    EXPECT_EQ(records.size(), 2U);
    EXPECT_EQ(client.sourceTableText(), "");
}

TEST(NtripSourceTable, FetchedFromStr2Str) {
    // The 17 fields after the mountpoint of a realistic stream line; str2str serves
    // "STR;<mount>;" and this text.
    const std::string rest =
        "Berlin;RTCM 3.2;1004(1),1005(10),1019(60);2;GPS+GLO;EUREF;DEU;52.41;13.07;0;0;sNTRIP;none;B;N;5400;";
    Str2StrCaster caster("TRIVE", rest);
    ASSERT_TRUE(caster.ready()) << "str2str (Debian rtklib) did not start";
    NanoNTRIP client;
    NanoNTRIP::_ntrip_param p;
    p.server = "127.0.0.1";
    p.port = caster.port();
    p.username = "user";
    p.password = "pass";
    client.setParameters(p);
    NanoNTRIP::_ntrip_timing t;
    t.receiveWaitMs = 500;
    client.setTiming(t);
    std::vector<Record> records;
    const auto out = capture([&] { records = client.sourceTable(); });
    EXPECT_EQ(out.out, "20\n");
    EXPECT_EQ(client.sourceTableText().rfind("SOURCETABLE 200 OK\r\n", 0), 0U);
    ASSERT_EQ(records.size(), 1U);
    const Record& r = records[0];
    EXPECT_STREQ(r.type, "STR");
    EXPECT_EQ(r.mountpoint, "TRIVE");
    EXPECT_EQ(r.identifier, "Berlin");
    EXPECT_EQ(r.format, "RTCM 3.2");
    EXPECT_EQ(r.formatDetails, "1004(1),1005(10),1019(60)");
    EXPECT_EQ(r.carrier, 2);
    EXPECT_EQ(r.navSystem, "GPS+GLO");
    EXPECT_EQ(r.network, "EUREF");
    EXPECT_STREQ(r.country, "DEU");
    EXPECT_FLOAT_EQ(r.latitude, 52.41F);
    EXPECT_FLOAT_EQ(r.longitude, 13.07F);
    EXPECT_EQ(r.nmea, 0);
    EXPECT_EQ(r.solution, 0);
    EXPECT_EQ(r.generator, "sNTRIP");
    EXPECT_EQ(r.compression, "none");
    EXPECT_EQ(r.authentication, 'B');
    EXPECT_EQ(r.fee, 'N');
    EXPECT_EQ(r.bitrate, 5400);
    EXPECT_EQ(r.misc, "");
}
