// TRIVE grid interpolation: every selection route against numpy on the same nodes, the clamped
// lattice cells, the degenerate fits, inverse distance, the reference stations and every message.
#include "engine/grid_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "captured_output.h"

namespace {

using corvane_test::capture;
using corvane_test::Captured;
using pnt::v2::GridBasedInterpolator;
using pnt::v2::Interpolator2D;
using pnt::v2::ReferenceStationBasedInteroplator;

// The linear field used as the expected answer in many tests: 1.5 at 36 N 127 E. A surface that
// reproduces planes must return it whichever nodes were selected, inside or outside their hull.
double plane(double lat, double lon) { return 1.5 + 0.3 * (lat - 36) - 0.2 * (lon - 127); }

std::vector<double> planeValues() {
    std::vector<double> v(32);
    // Node ids count from 1, so the values and coordinates of node id stand at index id - 1.
    for (int k = 0; k < 32; ++k) v[k] = plane(trive_grids[k][0], trive_grids[k][1]);
    return v;
}

// A satellite entry with STEC values at the given node ids.
trive_ssr_t satellite(int prn, const std::vector<std::pair<unsigned, double>>& stec) {
    // Value-initialised, so unused members are zero. Ids are copied unchecked, which lets tests
    // pass invalid or repeated ones.
    trive_ssr_t s{};
    s.PRN = prn;
    s.sat = prn - 1;
    s.nstec = static_cast<int>(stec.size());
    for (size_t k = 0; k < stec.size(); ++k) {
        s.stecGrid[k].gridId = stec[k].first;
        s.stecGrid[k].stec = stec[k].second;
    }
    return s;
}

struct ReferenceCase {
    std::string name;
    std::vector<int> ids;  // empty: automatic selection
    std::vector<double> values;
    std::vector<std::array<double, 3>> queries;  // lat, lon, expected
};

// Reads lines that start with a keyword. "case" opens a new entry and the other keywords add to
// the latest one, so "case" has to come first; lines with another keyword are skipped.
std::vector<ReferenceCase> loadReferences() {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/grid_interpolation_references.txt");
    EXPECT_TRUE(in) << "missing tests/engine/data/grid_interpolation_references.txt";
    std::vector<ReferenceCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string key;
        f >> key;
        if (key == "case") {
            cases.emplace_back();
            f >> cases.back().name;
        } else if (key == "route") {
            std::string kind;
            // The word after "route" is read past; the ids that follow decide. None leaves the
            // list empty, which the tests take as automatic selection.
            f >> kind;
            for (int id; f >> id;) cases.back().ids.push_back(id);
        } else if (key == "values") {
            for (double v; f >> v;) cases.back().values.push_back(v);
        } else if (key == "query") {
            std::array<double, 3> q;
            f >> q[0] >> q[1] >> q[2];
            cases.back().queries.push_back(q);
        }
    }
    return cases;
}

TEST(GridInterpolation, EveryRouteMatchesNumpyOnTheSameNodes) {
    const auto cases = loadReferences();
    // Guards against a shortened reference file, with which the loops below would pass without
    // checking much. The count of queries at the end does the same.
    ASSERT_GE(cases.size(), 14u);
    GridBasedInterpolator interpolator;
    int checked = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(c.values.size(), 32u) << c.name;
        for (const auto& q : c.queries) {
            double v = 0;
            const Captured out = capture([&] {
                // An empty list calls the overload that picks nodes from the position; otherwise
                // the case's own ids are passed.
                v = c.ids.empty() ? interpolator.interpolate(q[0], q[1], c.values.data())
                                  : interpolator.interpolate(q[0], q[1], c.values.data(), c.ids.data(),
                                                             static_cast<int>(c.ids.size()));
            });
            EXPECT_NEAR(v, q[2], 1e-9) << c.name << " at " << q[0] << " " << q[1];
            // A fit could report a singular matrix and still land near the expected value, so the
            // message is checked separately.
            EXPECT_EQ(out.err.find("singular"), std::string::npos) << c.name << ": " << out.err;
            ++checked;
        }
    }
    EXPECT_GT(checked, 140);
}

// A surface kept from a fit near the position (the engine's, at its own conversion of the
// position) gives bit for bit the value a fresh fit gives wherever the nodes and values are the
// same; a kept surface over other values is not taken.
TEST(GridInterpolation, KeptSurfacesGiveTheValuesOfAFreshFit) {
    const auto cases = loadReferences();
    ASSERT_GE(cases.size(), 14u);
    int reused = 0;
    for (const auto& c : cases) {
        for (const auto& q : c.queries) {
            const auto at = [&](GridBasedInterpolator& g, double lat, double lon) {
                double v = 0;
                capture([&] {
                    v = c.ids.empty() ? g.interpolate(lat, lon, c.values.data())
                                      : g.interpolate(lat, lon, c.values.data(), c.ids.data(),
                                                      static_cast<int>(c.ids.size()));
                });
                return v;
            };
            // engine makes the fit to be kept, fresh has nothing kept and gives the expected
            // value, log is offered the engine's fit through m_known.
            GridBasedInterpolator engine, fresh, log;
            engine.m_lastFit.count = 0;
            // The shift is a few 1e-12 degrees, well under a micrometre on the ground: enough to
            // change the bits of the position but not the surface wanted.
            at(engine, q[0] + 3e-12, q[1] - 2e-12);
            const double expected = at(fresh, q[0], q[1]);
            log.m_known = &engine.m_lastFit;
            const double v = at(log, q[0], q[1]);
            // Equality is exact on purpose, as a tolerance would hide a fit computed along another
            // path. NaN does not equal itself, so the case where both are NaN needs its own test.
            EXPECT_TRUE(v == expected || (std::isnan(v) && std::isnan(expected))) << c.name << " " << q[0];
            // the kept surface is what gives the value: a changed one over the same nodes (kept at
            // the position itself, as near a cell's edge the nearby one has other nodes) shows
            // through ...
            GridBasedInterpolator here;
            at(here, q[0], q[1]);
            // A count below 2 means the value did not come from a surface through several nodes,
            // so there are no coefficients to alter.
            if (here.m_lastFit.count < 2) continue;
            pnt::v2::GridFit changed = here.m_lastFit;
            // The coefficient changes while nodes and values stay the same, so the fit still
            // qualifies. A result equal to expected would mean that it had been refitted instead
            // of taken.
            changed.coef[5] += 1.0;
            GridBasedInterpolator taken;
            taken.m_known = &changed;
            EXPECT_NE(at(taken, q[0], q[1]), expected) << c.name;
            // ... unless its values are not those at hand
            changed.z[0] += 1.0;
            GridBasedInterpolator refitted;
            refitted.m_known = &changed;
            const double w = at(refitted, q[0], q[1]);
            EXPECT_TRUE(w == expected || (std::isnan(w) && std::isnan(expected))) << c.name;
            ++reused;
        }
    }
    EXPECT_GT(reused, 100);
}

TEST(GridInterpolation, QuadraticFieldsReproducedFromSixNodesOn) {
    // A full quadratic in two variables has six coefficients, so six nodes in general position
    // determine it and more nodes leave no residual.
    auto paraboloid = [](double lat, double lon) {
        const double a = lat - 36, b = lon - 127;
        return 2.0 + 0.1 * a * a - 0.05 * a * b + 0.08 * b * b + 0.3 * a - 0.1 * b;
    };
    std::vector<double> v(32);
    for (int k = 0; k < 32; ++k) v[k] = paraboloid(trive_grids[k][0], trive_grids[k][1]);
    GridBasedInterpolator g;
    // Lists of 6, 8 and 10 nodes, with one out of ascending order, so both the exactly determined
    // and the overdetermined fit are covered.
    const std::vector<std::vector<int>> lists = {{2, 3, 8, 9, 13, 15},
                                                 {7, 9, 13, 21, 24, 30},
                                                 {2, 3, 4, 8, 9, 13, 14, 19},
                                                 {2, 3, 4, 8, 9, 13, 14, 19, 20, 25},
                                                 {12, 18, 24, 25, 31, 30}};
    for (const auto& ids : lists) {
        for (const auto& q : {std::pair{35.3, 127.6}, std::pair{34.2, 126.1}, std::pair{37.4, 128.9}}) {
            EXPECT_NEAR(g.interpolate(q.first, q.second, v.data(), ids.data(), static_cast<int>(ids.size())),
                        paraboloid(q.first, q.second), 1e-11)
                << ids.size() << " nodes at " << q.first << " " << q.second;
        }
    }
}

TEST(GridInterpolation, LatticeCellsAreBilinear) {
    // Any field: the south-west corner gives that node's value, the cell centre the mean of the four.
    std::vector<double> v(32);
    // The values bend with the node number, so the corners of a cell do not lie in a plane. For
    // nodes 1, 2, 6 and 7 they are 1, 1.359, 2.575 and 2.824, with mean 1.9395 at the centre. A
    // plane would hide a wrong corner or a missing product term.
    for (int k = 0; k < 32; ++k) v[k] = 1.0 + 0.37 * k - 0.011 * k * k;
    GridBasedInterpolator g;
    // Each row gives a cell's south-west corner and the ids of its four nodes. Ids do not rise by
    // a fixed step from one latitude to the next, so they are listed.
    const struct {
        double lat, lon;
        int sw, se, nw, ne;
    } cells[] = {{34, 125, 1, 2, 6, 7},
                 {35, 128, 9, 10, 14, 15},
                 {36, 129, 15, 16, 21, 22},
                 {37, 127, 19, 20, 24, 25}};
    for (const auto& c : cells) {
        EXPECT_NEAR(g.interpolateEquiSpaced4Grids(c.lat, c.lon, v.data()), v[c.sw - 1], 1e-12);
        const double mean = (v[c.sw - 1] + v[c.se - 1] + v[c.nw - 1] + v[c.ne - 1]) / 4;
        EXPECT_NEAR(g.interpolate(c.lat + 0.5, c.lon + 0.5, v.data()), mean, 1e-12);
    }
    // The cell 37..38 N, 125..126 E uses node 29 at 124.7 E and still passes through its four nodes.
    for (int id : {17, 18, 23, 29}) {
        EXPECT_NEAR(g.interpolateEquiSpaced4Grids(trive_grids[id - 1][0], trive_grids[id - 1][1], v.data()),
                    v[id - 1], 1e-12)
            << "node " << id;
    }
    // Three corners: the plane through them (nodes 5, 10, 11 and nodes 6, 7, 12).
    const std::vector<double> p = planeValues();
    // 34 N 130 E has no node, so this cell has three corners. Three points fix a plane, which is
    // why the linear field must come back exactly.
    EXPECT_NEAR(g.interpolate(34.3, 129.8, p.data()), plane(34.3, 129.8), 1e-12);
    EXPECT_NEAR(g.interpolate(35.8, 125.1, p.data()), plane(35.8, 125.1), 1e-12);
}

TEST(GridInterpolation, PositionsPastTheLatticeUseTheNearestCell) {
    // Node positions that used to send the four-corner selection outside its table.
    const std::vector<double> p = planeValues();
    GridBasedInterpolator g;
    const struct {
        // These lie on or beyond the northern or eastern edge of the cells, or on a corner. The
        // nearest cell is extended to them, and an extended plane is still the same plane.
        double lat, lon;
    } positions[] = {{37.5, 130.9}, {37.48, 130.9},  {38.2, 127.5},
                     {38.2, 128.0}, {38.99, 130.99}, {38.0, 125.0}};
    for (const auto& q : positions) {
        const double v = g.interpolate(q.lat, q.lon, p.data());
        EXPECT_NEAR(v, plane(q.lat, q.lon), 1e-12) << q.lat << " " << q.lon;
    }
    // Direct calls outside the lattice clamp as well.
    EXPECT_NEAR(g.interpolateEquiSpaced4Grids(33.0, 123.0, p.data()), plane(33.0, 123.0), 1e-12);
    // The arguments are steps east of 125 E and north of 34 N, the result a zero-based index: (0,
    // 4) gives 28, which is node 29. (5, 0) is 34 N 130 E, where no node exists, and gives -1 just
    // as steps outside the table do.
    EXPECT_EQ(GridBasedInterpolator::coord2grid(5, 4), 26);
    EXPECT_EQ(GridBasedInterpolator::coord2grid(0, 4), 28);
    EXPECT_EQ(GridBasedInterpolator::coord2grid(5, 0), -1);
    EXPECT_EQ(GridBasedInterpolator::coord2grid(6, 0), -1);
    EXPECT_EQ(GridBasedInterpolator::coord2grid(0, 5), -1);
    EXPECT_EQ(GridBasedInterpolator::coord2grid(-1, 0), -1);
}

TEST(GridInterpolation, DegenerateNodeSetsGiveValues) {
    GridBasedInterpolator g;
    std::vector<double> v(32, 0.0);
    // Four equal corners (quantised wet delays): that value.
    for (int id : {7, 8, 12, 13}) v[id - 1] = 0.187;
    // Exact equality and an empty stderr: equal corners must give back the very value, with no
    // rounding from a fit and no singular-matrix message.
    Captured c = capture([&] { EXPECT_EQ(g.interpolate(35.4, 126.3, v.data()), 0.187); });
    EXPECT_EQ(c.err, "");
    // Two corners on one latitude: linear in longitude, and inverse distance with method 1.
    v.assign(32, 0.0);
    v[6] = 1.0;  // node 7, 35 N 126 E
    v[7] = 2.0;  // node 8, 35 N 127 E
    // Along the parallel, 1 · 0.75 + 2 · 0.25 = 1.25. The latitude 35.5 lies off the line through
    // the nodes and has no influence.
    c = capture([&] { EXPECT_NEAR(g.interpolate(35.5, 126.25, v.data()), 1.25, 1e-12); });
    EXPECT_EQ(c.err, "");
    GridBasedInterpolator inverse(1);
    // Distances 0.25 and 0.75 give weights 4 and 1.333, so (4 + 2.667) / 5.333 = 1.25. On the line
    // between two nodes, inverse distance with power 1 agrees with the linear form.
    EXPECT_NEAR(inverse.interpolate(35.0, 126.25, v.data()),
                (1.0 / 0.25 + 2.0 / 0.75) / (1 / 0.25 + 1 / 0.75), 1e-12);
    // Two corners on one longitude and two on a diagonal.
    v.assign(32, 0.0);
    v[6] = 1.0;   // node 7, 35 N 126 E
    v[11] = 3.0;  // node 12, 36 N 126 E
    // Three quarters of the way from 1 to 3 is 2.5; here the longitude has no influence.
    EXPECT_NEAR(g.interpolate(35.75, 126.6, v.data()), 2.5, 1e-12);
    v.assign(32, 0.0);
    v[6] = 1.0;   // node 7, 35 N 126 E
    v[12] = 3.0;  // node 13, 36 N 127 E
    EXPECT_NEAR(g.interpolate(35.5, 126.5, v.data()), 2.0, 1e-12);
    // From the midpoint (35.5, 126.5) this is a step of (-0.25, +0.25), at right angles to the
    // diagonal, so the value stays at 2.0.
    EXPECT_NEAR(g.interpolate(35.25, 126.75, v.data()), 2.0, 1e-12) << "constant across the line";
    // A list naming one node twice: still the surface through the distinct nodes.
    const std::vector<double> p = planeValues();
    const int twice[] = {8, 8, 14, 13};
    c = capture(
        [&] { EXPECT_NEAR(g.interpolate(35.5, 127.4, p.data(), twice, 4), plane(35.5, 127.4), 1e-12); });
    EXPECT_EQ(c.err, "");
}

TEST(GridInterpolation, SelectionEdgeCasesAndMessages) {
    GridBasedInterpolator g;
    std::vector<double> v(32);
    // No value is 0.0, so each node counts as present, and each value differs, so a result tells
    // which node it came from.
    for (int k = 0; k < 32; ++k) v[k] = 10 + k;

    // South list: nodes 3 and 4 are both 0.5 square degrees away; node 3 comes first.
    EXPECT_EQ(g.interpolate(33.5, 127.5, v.data()), v[2]);

    // Exactly 39.0 N is turned down with a message, whereas the positions further out below give
    // NaN silently.
    Captured c = capture([&] { EXPECT_TRUE(std::isnan(g.interpolate(39.0, 127.0, v.data()))); });
    EXPECT_EQ(c.err, "GridBasedInterpolator::interpolate:: Not in the coverage (39, 127)\n");
    c = capture([&] {
        EXPECT_TRUE(std::isnan(g.interpolate(39.5, 127.0, v.data())));
        EXPECT_TRUE(std::isnan(g.interpolate(35.0, 132.5, v.data())));
        EXPECT_TRUE(std::isnan(g.interpolate(32.9, 127.0, v.data())));
    });
    EXPECT_EQ(c.out + c.err, "");
    c = capture([&] { EXPECT_TRUE(std::isnan(g.interpolate(std::nan(""), 127.5, v.data()))); });
    // Printed forms of NaN differ between platforms, so the start of the message is compared;
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(c.err.rfind("GridBasedInterpolator::interpolate:: Not in the coverage (", 0), 0u) << c.err;
    // With the latitude NaN, the longitude still steers the route: 127.5 ended in the coverage
    // message on stderr, 130.5 ends in the nearest-node warning on stdout.
    c = capture([&] { EXPECT_TRUE(std::isnan(g.interpolate(std::nan(""), 130.5, v.data()))); });
    EXPECT_EQ(c.out, "GridBasedInterpolator::nearest::WARNING: There are no valid grids\n");

    // No present corner; no present node of an edge list; a far nearest node still gives its value.
    std::vector<double> none(32, 0.0);
    // The two warnings name different functions: 36.5 N falls in a lattice cell, 33.5 N goes to
    // the nearest-node search south of the lattice.
    c = capture([&] { EXPECT_TRUE(std::isnan(g.interpolate(36.5, 127.5, none.data()))); });
    EXPECT_EQ(c.out, "GridBasedInterpolator::interpolate::WARNING: There are no valid grids\n");
    c = capture([&] { EXPECT_TRUE(std::isnan(g.interpolate(33.5, 127.5, none.data()))); });
    EXPECT_EQ(c.out, "GridBasedInterpolator::nearest::WARNING: There are no valid grids\n");
    none[10] = 4.5;  // node 11 only, 35 N 130 E
    c = capture([&] { EXPECT_EQ(g.interpolate(33.5, 127.5, none.data()), 4.5); });
    EXPECT_EQ(c.out, "GridBasedInterpolator::nearest::WARNING: too FAR from the nearest grid square\n");
    // One present corner: its value unchanged.
    none.assign(32, 0.0);
    none[13] = 7.25;  // node 14, 36 N 128 E
    // The cell's corners are nodes 13, 14, 19 and 20. With node 14 alone present there is no slope
    // to fit, so the position inside the cell does not matter.
    EXPECT_EQ(g.interpolate(36.7, 127.2, none.data()), 7.25);
    // A list whose nodes are all 0.0.
    const int ids[] = {3, 4, 8};
    c = capture([&] { EXPECT_TRUE(std::isnan(g.interpolate(35.0, 127.5, none.data(), ids, 3))); });
    EXPECT_EQ(c.out, "GridBasedInterpolator::interpolate::WARNING: There are no valid grids\n");
}

TEST(GridInterpolation, SatelliteFillAndSingleNode) {
    GridBasedInterpolator g;
    // One entry list for each rule: ids 33 and 0 lie outside 1 to 32, and node 3 appears twice.
    // The idx in the messages is the place in this list, counted from 0.
    const trive_ssr_t s = satellite(5, {{3, 1.25}, {33, 9.0}, {4, 1.5}, {0, 8.0}, {3, 1.75}});
    Captured c = capture([&] { g.fill(s); });
    EXPECT_EQ(c.err,
              "GridBasedInterpolator::fill: STEC invalid idx=1, id=33\n"
              "GridBasedInterpolator::fill: STEC invalid idx=3, id=0\n");
    EXPECT_EQ(g.m_values[2], 1.75) << "a later entry of the same node overwrites";
    EXPECT_EQ(g.m_values[3], 1.5);
    // Nodes the satellite has no entry for become NaN, not 0.0, so a missing STEC differs from the
    // absent mark used in plain value arrays.
    EXPECT_TRUE(std::isnan(g.m_values[0]));

    const trive_ssr_t one = satellite(5, {{5, 0.75}});
    double v = 0;
    c = capture([&] { v = g.interpolate(one, 5); });
    EXPECT_EQ(c.out, "IONO-Single: 5\n");
    EXPECT_EQ(v, 0.75);
    // Node 6 has no entry; asking for it gives NaN and not an assertion, as the id itself is
    // valid.
    c = capture([&] { v = g.interpolate(one, 6); });
    EXPECT_TRUE(std::isnan(v));

    // A corner without a STEC value is NaN, which counts as present: the cell gives NaN.
    const trive_ssr_t three = satellite(5, {{1, 1.0}, {2, 1.2}, {6, 1.1}});
    c = capture([&] { v = g.interpolate(three, 34.5, 125.5); });
    EXPECT_TRUE(std::isnan(v));
    const trive_ssr_t four = satellite(5, {{1, 1.0}, {2, 1.2}, {6, 1.1}, {7, 1.3}});
    // The position is the cell's centre, so the result is the mean: (1.0 + 1.2 + 1.1 + 1.3) / 4 =
    // 1.15. Naming the same four nodes must give the same.
    EXPECT_NEAR(g.interpolate(four, 34.5, 125.5), 1.15, 1e-12);
    const int ids[] = {1, 2, 6, 7};
    EXPECT_NEAR(g.interpolate(four, 34.5, 125.5, ids, 4), 1.15, 1e-12);
}

TEST(GridInterpolation, RecordZenithWetDelays) {
    _trive_data rec;
    for (int k = 0; k < 32; ++k) {
        // A constant hydrostatic delay beside a sloping wet one, so that reading the wrong member
        // shows in the result.
        rec.trop[k].zhd = 2.3;
        rec.trop[k].zwd = plane(trive_grids[k][0], trive_grids[k][1]);
    }
    GridBasedInterpolator g;
    EXPECT_NEAR(g.interpolate(rec, 36.3, 127.6), plane(36.3, 127.6), 1e-12);
    const int ids[] = {12, 13, 18, 19, 24};
    EXPECT_NEAR(g.interpolate(rec, 36.7, 126.2, ids, 5), plane(36.7, 126.2), 1e-12);
    // The single-node form for records prints nothing, unlike the one for satellites.
    Captured c = capture([&] { EXPECT_EQ(g.interpolate(rec, 9), rec.trop[8].zwd); });
    EXPECT_EQ(c.out, "");
    // The flag picks the member: false copies zhd, true copies zwd. The last node is looked at to
    // show that the copy reaches the end.
    g.fill(rec, false);
    EXPECT_EQ(g.m_values[31], 2.3);
    g.fill(rec, true);
    EXPECT_EQ(g.m_values[31], rec.trop[31].zwd);
}

TEST(GridInterpolationDeathTest, CallerErrorsAssert) {
    GridBasedInterpolator g;
    const trive_ssr_t s = satellite(1, {});
    // The patterns are the text of the asserted conditions, so rewording a condition breaks these
    // checks, and a build with asserts disabled would not die at all.
    EXPECT_DEATH(g.interpolate(s, 0), "grid_id>0 && grid_id<=TRIVE_MAXGRID");
    _trive_data rec;
    EXPECT_DEATH(g.interpolate(rec, 33), "grid_id>0 && grid_id<=TRIVE_MAXGRID");
    Interpolator2D fresh;
    // No surface has been fitted yet, so evaluating one is a caller error. The empty pattern
    // accepts any message.
    EXPECT_DEATH(fresh.bilinear(35.0, 127.0), "");
    // y has two elements against three in x and z, which breaks the equal-size rule of both update
    // and idw.
    ndarray<double> x(1, 3), y(1, 2), z(1, 3);
    EXPECT_DEATH(fresh.update(x, y, z), "x.size\\(\\) == y.size\\(\\) && x.size\\(\\) == z.size\\(\\)");
    EXPECT_DEATH(Interpolator2D::idw(x, y, z, 0.0, 0.0, 1.0), "m == y.size\\(\\) && m == z.size\\(\\)");
}

// ---------------------------------------------------------------- Interpolator2D

TEST(Interpolator2D, ExactThroughFiveAndLeastSquaresFromSix) {
    const double x[] = {34.0, 35.0, 36.0, 34.5, 35.7, 36.4, 34.2};
    const double y[] = {126.0, 127.5, 126.5, 128.0, 128.8, 127.1, 127.2};
    double z[7];
    auto quad = [](double a, double b) {
        return 0.3 + 0.2 * (a - 35) - 0.1 * (b - 127) + 0.05 * (a - 35) * (b - 127) +
               0.07 * (b - 127) * (b - 127);
    };
    // Noise of -0.01 and +0.01 in turn takes the points off any exact quadratic, so interpolation
    // and least squares can be told apart.
    for (int i = 0; i < 7; ++i) z[i] = quad(x[i], y[i]) + (i % 2 ? 0.01 : -0.01);
    Interpolator2D s;
    // Five points are fewer than the six quadratic coefficients, so the surface is made to pass
    // through them with one multiplier per point: 5 in m_lambda, and 5 + 6 = 11 unknowns in
    // m_coef.
    s.update(x, y, z, 5);
    ASSERT_EQ(s.m_residuals.size(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(s.m_residuals[i], 0.0, 1e-12);
    EXPECT_EQ(s.m_lambda.size(), 5);
    EXPECT_EQ(s.m_coef.size(), 11);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(s.bilinear(x[i], y[i]), z[i], 1e-12);

    s.update(x, y, z, 7);
    // From six points on the multipliers are gone and the six coefficients remain. The second
    // update on the same object also shows that nothing of the first fit is left behind.
    EXPECT_TRUE(s.m_lambda.empty());
    EXPECT_EQ(s.m_coef.size(), 6);
    double sum = 0;
    for (int i = 0; i < 7; ++i) sum += std::fabs(s.m_residuals[i]);
    EXPECT_GT(sum, 1e-4) << "seven noisy points are fitted, not interpolated";
    // A quadratic field is reproduced exactly by least squares.
    for (int i = 0; i < 7; ++i) z[i] = quad(x[i], y[i]);
    s.update(x, y, z, 7);
    EXPECT_NEAR(s.bilinear(35.3, 127.9), quad(35.3, 127.9), 1e-12);

    // The array forms agree with the pointer forms.
    ndarray<double> ax(7, 1, x), ay(7, 1, y), az(7, 1, z), qx(1, 2), qy(1, 2);
    // Two query points in a 1 x 2 array; the result takes the shape of the queries, not of the 7 x
    // 1 data.
    qx[0] = 35.3, qx[1] = 34.1, qy[0] = 127.9, qy[1] = 126.4;
    const ndarray<double> out = s.bilinear(ax, ay, az, qx, qy);
    EXPECT_EQ(out.size(0), 1);
    EXPECT_EQ(out.size(1), 2);
    EXPECT_NEAR(out[1], quad(34.1, 126.4), 1e-12);
    EXPECT_NEAR(s.bilinear(ax, ay, az, 34.1, 126.4), quad(34.1, 126.4), 1e-12);
}

TEST(Interpolator2D, SingularMessageOnNaNValues) {
    // The positions are a regular square, so the NaN among the values alone is what leads to the
    // message.
    const double x[] = {34, 34, 35, 35}, y[] = {126, 127, 126, 127}, z[] = {1, 2, std::nan(""), 3};
    Interpolator2D s;
    const Captured c = capture([&] { s.update(x, y, z, 4); });
    EXPECT_EQ(c.err, "Interpolator2D::update:: ERROR: H matrix singular to machine precision\n");
    // After a failed update the surface can still be evaluated and gives NaN, where an object with
    // no update at all asserts.
    EXPECT_TRUE(std::isnan(s.bilinear(34.5, 126.5)));
}

TEST(Interpolator2D, InverseDistance) {
    const double x[] = {34, 35, 36}, y[] = {126, 127, 126}, z[] = {1, 2, 4};
    // The query lies on the second point. Its distance is zero, so the point's own value is
    // returned instead of dividing by it.
    EXPECT_EQ(Interpolator2D::idw(x, y, z, 3, 35, 127, 1.0), 2.0);
    // With no points there is nothing to weight, and the result is NaN.
    EXPECT_TRUE(std::isnan(Interpolator2D::idw(x, y, z, 0, 35, 127, 1.0)));
    // Distances are plain degrees; longitude is not scaled by the cosine of latitude.
    const double d0 = std::hypot(34 - 34.5, 126 - 126.2), d1 = std::hypot(35 - 34.5, 127 - 126.2),
                 d2 = std::hypot(36 - 34.5, 126 - 126.2);
    for (double p : {1.0, 2.0}) {
        const double w0 = 1 / std::pow(d0, p), w1 = 1 / std::pow(d1, p), w2 = 1 / std::pow(d2, p);
        EXPECT_NEAR(Interpolator2D::idw(x, y, z, 3, 34.5, 126.2, p),
                    (w0 * 1 + w1 * 2 + w2 * 4) / (w0 + w1 + w2), 1e-14);
    }
    double out[2];
    const double xi[] = {34, 34.5}, yi[] = {126, 126.2};
    // The form for several queries: the first lies on a point and must give that value, the second
    // is compared with the array forms below.
    Interpolator2D::idw(x, y, z, 3, xi, yi, 2, out, 1.0);
    EXPECT_EQ(out[0], 1.0);
    ndarray<double> ax(3, 1, x), ay(3, 1, y), az(3, 1, z), qx(2, 1, xi), qy(2, 1, yi);
    const ndarray<double> r = Interpolator2D::idw(ax, ay, az, qx, qy, 1.0);
    EXPECT_EQ(r.size(0), 2);
    EXPECT_EQ(r[1], out[1]);
    EXPECT_EQ(Interpolator2D::idw(ax, ay, az, 34.5, 126.2, 1.0), out[1]);
}

// ---------------------------------------------------------------- reference stations

TEST(ReferenceStations, PositionsMatchErfa) {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/reference_stations.txt");
    ASSERT_TRUE(in);
    ReferenceStationBasedInteroplator rs;
    // The constructor already fills in the stations, with no call of setRSPosition.
    ASSERT_EQ(rs.m_rsLat.size(), 13u);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        int k;
        double lat, lon;
        f >> k >> lat >> lon;
        // The file numbers the stations from 1. The count after the loop makes sure that an empty
        // file does not pass.
        EXPECT_NEAR(rs.m_rsLat[k - 1], lat, 1e-9) << k;
        EXPECT_NEAR(rs.m_rsLon[k - 1], lon, 1e-9) << k;
        ++n;
    }
    EXPECT_EQ(n, 13);
}

TEST(ReferenceStations, PlaneThroughThreeStations) {
    ReferenceStationBasedInteroplator rs;
    const unsigned char ids[] = {1, 2, 3};
    // For reference stations, gridId holds the station number, so the values are set at station
    // positions and not at grid nodes.
    const trive_ssr_t s = satellite(7, {{1, plane(rs.m_rsLat[0], rs.m_rsLon[0])},
                                        {2, plane(rs.m_rsLat[1], rs.m_rsLon[1])},
                                        {3, plane(rs.m_rsLat[2], rs.m_rsLon[2])}});
    EXPECT_NEAR(rs.interpolate(s, 36.4, 126.3, ids, 3), plane(36.4, 126.3), 1e-12);
    EXPECT_EQ(rs.m_selected.size(), 3u);
    // update returns how many ids were accepted and may be called on its own.
    EXPECT_EQ(rs.update(ids, 3), 3);

    _trive_data rec;
    // In a record, station k uses the wet delay at index k - 1; the entries past the 13 stations
    // stay 0.0.
    for (int k = 0; k < 32; ++k) rec.trop[k].zwd = k < 13 ? plane(rs.m_rsLat[k], rs.m_rsLon[k]) : 0.0;
    const unsigned char five[] = {4, 5, 6, 9, 11};
    EXPECT_NEAR(rs.interpolate(rec, 36.8, 127.0, five, 5), plane(36.8, 127.0), 1e-12);
    const unsigned char one[] = {9};
    // A single station gives its own value unchanged, wherever the position is.
    EXPECT_EQ(rs.interpolate(rec, 36.8, 127.0, one, 1), rec.trop[8].zwd);
    // Ids beyond the stations are dropped without a message.
    const unsigned char mixed[] = {4, 40, 5, 0, 6};
    // 40 and 0 match none of the 13 stations, so 4, 5 and 6 are left.
    EXPECT_EQ(rs.update(mixed, 5), 3);
}

TEST(ReferenceStations, Messages) {
    ReferenceStationBasedInteroplator rs;
    const unsigned char ids[] = {1, 2, 3};
    // Stations 1, 2 and 3 are asked for, but id 40 is no station and 3 has no entry. Two matches
    // out of three give NaN and a message, not a surface through fewer stations.
    const trive_ssr_t s = satellite(7, {{1, 1.0}, {40, 2.0}, {2, 1.5}});
    double v = 0;
    Captured c = capture([&] { v = rs.interpolate(s, 36.4, 126.3, ids, 3); });
    EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(c.err,
              "ReferenceStationBasedInteroplator::interpolate: invalid STEC idx=1, id=40\n"
              "ReferenceStationBasedInteroplator::interpolate: IONO rslist ngrids=3, matched grids=2\n");

    // With more than 32 stations a station number can lie beyond the 32 wet delays.
    std::vector<double> xyz;
    // ECEF coordinates in metres, three per station in one flat list. Each station is moved by 1
    // km in x and z so that no two coincide.
    for (int k = 0; k < 34; ++k) {
        xyz.push_back(-3020237.414 + 1000.0 * k);
        xyz.push_back(4136468.349);
        xyz.push_back(3788431.815 + 1000.0 * k);
    }
    rs.setRSPosition(xyz.data(), 34);
    EXPECT_EQ(rs.m_rsLat.size(), 34u);
    _trive_data rec;
    for (auto& t : rec.trop) t.zwd = 0.2;
    // Station 34 exists after setRSPosition, so it passes the selection, but a record has 32
    // delays. It is left unmatched, giving 2 of 3, and is not read past the array's end.
    const unsigned char far[] = {1, 2, 34};
    c = capture([&] { v = rs.interpolate(rec, 36.7, 126.1, far, 3); });
    EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(c.err,
              "ReferenceStationBasedInteroplator::interpolate: ZHD rslist ngrids=3, matched grids=2\n");
}

TEST(ReferenceStationsDeathTest, EmptySelectionAsserts) {
    ReferenceStationBasedInteroplator rs;
    // Both numbers lie beyond the 13 stations, so the selection ends up empty, which is treated as
    // a caller error and not as NaN.
    const unsigned char ids[] = {20, 30};
    const trive_ssr_t s = satellite(7, {{1, 1.0}});
    EXPECT_DEATH(rs.interpolate(s, 36.4, 126.3, ids, 2), "ngrids != 0");
}

}  // namespace
