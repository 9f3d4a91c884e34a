// Reader of RINEX navigation files (version 2 GPS files and the GPS records of version 3 files) into
// gnss_ephemeris_t records, with the header's ionosphere and UTC parameters, the screening of re-issued
// records and exports as a numeric table or a per-satellite store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gnss/gnssdef.h"
#include "platform/files.h"

namespace rinex {

// Use: open, load, then read the members or export. Malformed numbers, a file without END OF HEADER and
// a file that ends inside a record make load throw std::invalid_argument or std::out_of_range naming
// file and line; records read before stay in the list. Version 3 headers' IONOSPHERIC CORR and TIME
// SYSTEM CORR lines are not read (alpha, beta, A0, A1, T, W stay 0).
class NAVReader {
  public:
    NAVReader() = default;
    ~NAVReader();
    NAVReader(const NAVReader&) = delete;
    NAVReader& operator=(const NAVReader&) = delete;

    // Opens path for reading; prints "RINEX file not found : <path>" on standard output and returns false
    // when it cannot.
    bool open(const std::string& path);
    // Reads header and GPS records (replacing earlier ones); with screening, drops re-issued records at
    // the end (screen). Nothing when the stream has failed.
    void load(bool screening);
    // Removes the record that follows, within 240 s, a record of the same satellite whose toe is off the
    // full hour. Returns the number removed.
    int screen();
    // Writes one row of 25 doubles per record (PRN, M0, deltan, e, sqrt(A), OMEGA0, i0, omega, OMEGAdot,
    // idot, cuc, cus, crc, crs, cic, cis, toe, IODE, week, toc, af0, af1, af2, tgd, health) into out
    // (room for m_ephemeris.size() rows) and returns the number of rows.
    int64_t ephem2array(double* out) const;
    // A store holding, in file order, every record with toe <= t (t = 0: every record with a toe).
    _gnss_ephemeris ephem2db(double unused, double t) const;

    float m_version = 0;               // RINEX version from the header
    int m_type = 1;                    // 1: navigation file (the only kind read); 0: another kind, not read
    double m_A0 = 0;                   // s, UTC parameter A0 (DELTA-UTC)
    double m_A1 = 0;                   // s/s, UTC parameter A1
    int m_T = 0;                       // s, UTC reference time of week
    int m_W = 0;                       // UTC reference week
    double m_alpha[4] = {0, 0, 0, 0};  // Klobuchar alpha0..3 (s, s/sc, s/sc^2, s/sc^3)
    double m_beta[4] = {0, 0, 0, 0};   // Klobuchar beta0..3 (s, s/sc, s/sc^2, s/sc^3)
    int m_leapSeconds = 0;             // s, leap seconds
    std::string m_filename;            // path last given to open
    platform::InputFile m_file;        // the file, open for reading
    std::vector<gnss_ephemeris_t> m_ephemeris;  // GPS records in file order

  private:
    void parseHeader();
    void loadNavigationData(bool screening);
    void loadNavigationData3(bool screening);
    // Reads records; version 3 layout when v3 is true.
    void readRecords(bool v3);

    long m_line = 0;  // lines read so far, for error messages
};

// The distinct satellite indices ('s') or PRNs (any other letter) of the records, ascending.
std::vector<int> unique(std::vector<gnss_ephemeris_t>& eph, char what);

}  // namespace rinex
