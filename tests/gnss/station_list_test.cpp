// Reference-station list: the line rules of the comma-separated file and the five nearest stations.
#include "gnss/station_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gnss/data_file_helpers.h"

namespace {

using namespace corvane_test;

// Reduces a result to its ids in returned order, so that one comparison checks which stations came
// back, how many and in what order.
std::vector<int> ids(const std::vector<station>& s) {
    std::vector<int> out;
    for (const station& st : s) out.push_back(st.id);
    return out;
}

// Loads one text that holds a sample of each line rule, then checks the messages on stderr and the
// stations kept. The CRLF copy of the text must give the same on both counts.
TEST(StationList, LineRules) {
    const std::string text =
        "# id,name,x,y,z,lat,lon,e1,e2,e3,tag\n"
        "   # indented comment,1,2,3,4,5,6,7,8,9,10\n"
        "\n"
        "1,A,1,2,3,4,5,6,7\n"  // 17 characters: scanned, too few fields
        "2,B,1,2,3,4,5,6,\n"   // 16 characters: skipped without a message
        "3, Seoul,-3052000.5,4045000.25,3858000,37.5,127.0,1.5,2.5,3.5,7\n"
        "  4,Busan ,1e6,+2e6,-3e6,0,0,-1,0,1,-8,extra,fields\n"
        "5,Daejeon,1,2,3,x,0,0,0,0,1\n"   // a discarded field that is not a number
        "6,,1,2,3,0,0,0,0,0,1\n"          // empty name
        "7,Gwangju,1,2 ,3,0,0,0,0,0,1\n"  // blank before a comma
        "8,Name-with-more-than-15-chars,1,2,3,0,0,0,0,0,9\n"
        "9,Gangneung\xE2\x80\x99s,4,5,6,0,0,0,0,0,2\n"  // UTF-8 quote inside the name
        "99999999999,Big,1,2,3,0,0,0,0,0,1\n"
        "10,Ulsan,nan,2,3,0,0,0,0,0,1\n";
    const std::string path = writeTempFile("stations.csv", text);
    ReferenceStationList list;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(list.load(path));
    const std::string err = testing::internal::GetCapturedStderr();
    for (const int line : {4, 8, 9, 10, 13, 14}) {
        EXPECT_NE(err.find(path + " line " + std::to_string(line) + ": not a station line"),
                  std::string::npos)
            << line << "\n"
            << err;
    }
    EXPECT_EQ(err.find(" line 5:"), std::string::npos);

    const double origin[3] = {0, 0, 0};
    const std::vector<station> s = list.nearest(origin);
    // Fewer than five stations survive, so all four come back, nearest first: about 3.7 m, 8.8 m,
    // 3,742 km and 6,369 km from the origin.
    ASSERT_EQ(ids(s), (std::vector<int>{8, 9, 4, 3}));
    const station& seoul = s[3];
    // Blanks around a name are kept, while those before a number are accepted and dropped, as in
    // the id of Busan.
    EXPECT_EQ(seoul.name, " Seoul");
    EXPECT_EQ(seoul.x, -3052000.5);
    EXPECT_EQ(seoul.y, 4045000.25);
    EXPECT_EQ(seoul.z, 3858000.0);
    // The three extras are fields 8 to 10; the two fields before them, 37.5 and 127.0 here, are
    // not stored.
    EXPECT_EQ(seoul.extra[0], 1.5);
    EXPECT_EQ(seoul.extra[1], 2.5);
    EXPECT_EQ(seoul.extra[2], 3.5);
    EXPECT_EQ(seoul.tag, 7);
    const station& busan = s[2];
    EXPECT_EQ(busan.name, "Busan ");
    EXPECT_EQ(busan.y, 2e6);
    EXPECT_EQ(busan.z, -3e6);
    // The tag is field 11, and whatever follows it on the line is ignored.
    EXPECT_EQ(busan.tag, -8);
    // Names are cut to 15 bytes. The next one takes 13, its quote counting as three, and so stays
    // whole.
    EXPECT_EQ(s[0].name, "Name-with-more-");
    EXPECT_EQ(s[0].tag, 9);
    EXPECT_EQ(s[1].name, "Gangneung\xE2\x80\x99s");

    // The same file with CRLF line ends: the same stations and the same messages.
    const std::string crlfPath = writeTempFile("stations_crlf.csv", toCrlf(text));
    ReferenceStationList crlf;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(crlf.load(crlfPath));
    std::string crlfErr = testing::internal::GetCapturedStderr();
    // Puts the first file's path in place of the second's, so that the messages can be compared as
    // text. The loop ends because the inserted path does not contain the one searched for.
    for (std::size_t at; (at = crlfErr.find(crlfPath)) != std::string::npos;)
        crlfErr.replace(at, crlfPath.size(), path);
    EXPECT_EQ(crlfErr, err);
    const std::vector<station> c = crlf.nearest(origin);
    ASSERT_EQ(ids(c), ids(s));
    for (std::size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c[i].name, s[i].name);
        EXPECT_EQ(c[i].tag, s[i].tag);
    }
}

// From the origin the distances are 6000, 1000, 10, 1000, 3000 and 4000 m in file order, so
// station 1 is the one dropped.
TEST(StationList, NearestFiveInOrder) {
    // Six stations on the x axis; two at the same distance keep file order.
    const std::string text =
        "1,far,  6000,0,0,0,0,0,0,0,1\n"
        "2,tieA, 1000,0,0,0,0,0,0,0,1\n"
        "3,near, 10,0,0,0,0,0,0,0,1\n"
        "4,tieB,-1000,0,0,0,0,0,0,0,1\n"
        "5,mid,  0,3000,0,0,0,0,0,0,1\n"
        "6,mid2, 0,0,-4000,0,0,0,0,0,1\n";
    ReferenceStationList list;
    ASSERT_TRUE(list.load(writeTempFile("six.csv", text)));
    const double p[3] = {0, 0, 0};
    EXPECT_EQ(ids(list.nearest(p)), (std::vector<int>{3, 2, 4, 5, 6}));
    // The vector overload must rank as the array one does; from here station 6, at 6403 m, drops
    // out.
    const vec3_t<double> v{5000, 0, 0};
    EXPECT_EQ(ids(list.nearest(v)), (std::vector<int>{1, 2, 3, 5, 4}));  // 1000, 4000, 4990, 5831, 6000 m

    ReferenceStationList crlf;
    ASSERT_TRUE(crlf.load(writeTempFile("six_crlf.csv", toCrlf(text))));
    EXPECT_EQ(ids(crlf.nearest(p)), (std::vector<int>{3, 2, 4, 5, 6}));
    EXPECT_EQ(crlf.nearest(p)[0].name, "near");
}

TEST(StationList, MissingFileKeepsTheList) {
    ReferenceStationList list;
    ASSERT_TRUE(list.load(writeTempFile("one.csv", "1,only,1,2,3,0,0,0,0,0,1\n")));
    // The subfolder is never created, so opening the file fails.
    const std::string path = ::testing::TempDir() + "no_such_dir/stations.csv";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.load(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can not find list data file : " + path + "\n");
    const double p[3] = {0, 0, 0};
    EXPECT_EQ(ids(list.nearest(p)), (std::vector<int>{1}));
    EXPECT_TRUE(ReferenceStationList().nearest(p).empty());
}

// An over-long line ends the loading: station 3 is well formed and as near as station 1, yet it is
// missing from the result, and load still returns true.
TEST(StationList, LongLineAndGarbage) {
    std::string text =
        "1,a,1,2,3,0,0,0,0,0,1\n2,b," + std::string(5000, '1') + ",2,3,0,0,0,0,0,1\n3,c,1,2,3,0,0,0,0,0,1\n";
    ReferenceStationList list;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(list.load(writeTempFile("long.csv", text)));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("line 2: line longer than 4095"),
              std::string::npos);
    const double p[3] = {0, 0, 0};
    EXPECT_EQ(ids(list.nearest(p)), (std::vector<int>{1}));

    ReferenceStationList g;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(g.load(writeTempFile("junk.csv", garbage(3000))));
    // Ends the capture and drops the messages; only the empty list matters here.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g.nearest(p).empty());
}

}  // namespace
