// The ephemeris database tools.
#include "results/ephemeris_db.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "io/multiple_file_stream.h"
#include "receiver/novatel_ascii.h"
#include "results/result_lines.h"

// Fills, filters, saves and compares stores that keep one list of ephemerides per PRN. Replayed
// logs reach a store through the driver's callback and append(), which drops repeated IODEs;
// matchEphemeris() then copies out the entries an SSR epoch refers to. List k belongs to PRN k +
// 1, and the store's call operator takes the PRN itself.
bool fetchEphemsFromFiles(const std::string& folder, _gnss_ephemeris& store) {
    MultipleFileStream stream(folder);
    if (!stream.good()) return false;
    NovatelAscii driver(&stream, "");
    driver.m_logFlags = 9;
    // Runs inside driver.process() on this thread, so the captured store outlives each call. The
    // line is printed before append() decides, so a repeated IODE is printed too.
    driver.m_callback = [&store](gnss_msg_t code, void* data, void*) {
        if (code != GNSS_MSG_EPH || !data) return;
        const auto* eph = static_cast<const gnss_ephemeris_t*>(data);
        std::cout << ("Ephem: PRN : " + std::to_string(eph->PRN) + "\n") << std::flush;
        append(store, eph);
    };
    // Cleared only after the stream check, so a failed open leaves the old contents.
    for (auto& list : store.eph) list.clear();
    // The driver reports a line it cannot use as an error; the replay goes on to the end of the data.
    while (driver.process() != GNSS_MSG_EOS) {
    }
    int filled = 0;
    // Counts PRNs with at least one entry, not entries: lists of 3, 0 and 2 add 2.
    for (const auto& list : store.eph) filled += list.empty() ? 0 : 1;
    std::cout << (" num. of PRNs in Ephem DB :  " + std::to_string(filled) + "\n") << std::flush;
    return true;
}

void append(_gnss_ephemeris& store, const gnss_ephemeris_t* eph) {
    if (!eph || !validPrn(eph->PRN)) return;
    auto& list = store(eph->PRN);
    for (const gnss_ephemeris_t& e : list) {
        // The first arrival wins; a later entry with the same IODE is dropped even if its other
        // fields differ.
        if (e.IODE == eph->IODE) return;
    }
    list.push_back(*eph);
}

void matchEphemeris(pnt::_ssr_blob& ssr, _gnss_ephemeris& all, _gnss_ephemeris& matched) {
    // Emptied before reading, so all and matched must be different stores.
    for (int k = 0; k < MAXSAT; ++k) matched.eph[k].clear();
    for (int k = 0; k < MAXSAT; ++k) {
        const double iode = ssr.iode[k];
        // NaN: no correction for the PRN; values no IODE can take match nothing.
        if (!(std::fabs(iode) < 1e9)) continue;
        // The range check above keeps this cast defined; it truncates, so 45.0 becomes 45.
        const int wanted = static_cast<int>(iode);
        for (const gnss_ephemeris_t& e : all.eph[k]) {
            if (e.IODE == wanted) matched.eph[k].push_back(e);
        }
    }
}

void writeEphemeridsDataToFile(const std::string& path, const _gnss_ephemeris& store) {
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file.good()) {
        std::cerr << ("writeEphemeridsDataToFile:: file open error - " + path + "\n") << std::flush;
        return;
    }
    // k is a list index, hence the + 1 to get the PRN.
    for (int64_t k = 0; k < store.count; ++k) {
        for (const gnss_ephemeris_t& e : store(static_cast<int>(k) + 1)) writeEphemeridsDataToFile(file, e);
    }
}

void printError(int count, int* prns, _gnss_ephemeris& a, _gnss_ephemeris& b) {
    for (int i = 0; i < count; ++i) {
        const int prn = prns[i];
        std::ostringstream os;  // the console's default number format
        os << "\nPRN: " << prn << "\n-----------------------\n";
        const auto& la = a(prn);
        const auto& lb = b(prn);
        // Only the first entries are compared; lists of different lengths, or empty ones, are not.
        if (la.size() != lb.size() || la.empty()) {
            os << "No ephem for PRN \n";
            std::cout << os.str() << std::flush;
            continue;
        }
        // Entries are paired by position, and their IODEs are not compared.
        const gnss_ephemeris_t& x = la.front();
        const gnss_ephemeris_t& y = lb.front();
        // Each label sits beside a pointer to its member, so one loop prints all the fields, in
        // table order.
        const struct {
            const char* label;
            double gnss_ephemeris_t::*field;
        } fields[] = {{"toe: ", &gnss_ephemeris_t::toe},       {"toc: ", &gnss_ephemeris_t::toc},
                      {"A: ", &gnss_ephemeris_t::A},           {"e: ", &gnss_ephemeris_t::e},
                      {"i0: ", &gnss_ephemeris_t::i0},         {"OMEGA0: ", &gnss_ephemeris_t::OMEGA0},
                      {"omega: ", &gnss_ephemeris_t::omega},   {"M0: ", &gnss_ephemeris_t::M0},
                      {"deltan: ", &gnss_ephemeris_t::deltan}, {"OMEGAdot: ", &gnss_ephemeris_t::OMEGAdot},
                      {"idot: ", &gnss_ephemeris_t::idot},     {"crc: ", &gnss_ephemeris_t::crc},
                      {"crs: ", &gnss_ephemeris_t::crs},       {"cuc: ", &gnss_ephemeris_t::cuc},
                      {"cus: ", &gnss_ephemeris_t::cus},       {"cic: ", &gnss_ephemeris_t::cic},
                      {"cis: ", &gnss_ephemeris_t::cis},       {"af0: ", &gnss_ephemeris_t::af0},
                      {"af1: ", &gnss_ephemeris_t::af1},       {"af2: ", &gnss_ephemeris_t::af2},
                      {"tgd: ", &gnss_ephemeris_t::tgd}};
        for (const auto& f : fields) {
            const double d = x.*f.field - y.*f.field;
            // The relative size is taken against the magnitude of b's value, so it keeps the sign
            // of the difference: a = 2 and b = 4 print -2(-0.5). Where b's field is zero the
            // division gives an infinity, or NaN if both are zero.
            os << f.label << d << "(" << d / std::fabs(y.*f.field) << ")\n";
        }
        std::cout << os.str() << std::flush;
    }
}
