// Antenna phase-centre calibrations from ANTEX files: the record apcv_t, the reader rinex::ANTEXReader
// (lookup of a receiver antenna or of the GPS satellites valid at a date) and the calendar-to-MJD
// conversion of its validity windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

// Grid size of a phase-centre variation table: azimuth 0..360 deg and 19 values per azimuth, 5 deg steps.
constexpr int kApcvAzimuths = 73;
constexpr int kApcvZeniths = 19;

// Antenna calibration for L1 and L2. The all-zero record (as value-initialised) is "no calibration":
// zero offsets and zero variations, i.e. no correction.
struct apcv_t {
    // m, L1 phase-centre offset: north, east, up as stored by the reader (satellites: x, y, z);
    // up, north, east in a record that ANTEXReader::find returns for a receiver antenna.
    double apc1[3] = {0, 0, 0};
    double apc2[3] = {0, 0, 0};  // m, L2 phase-centre offset, same conventions
    // m, L1 phase-centre variation: row r = azimuth 5*r deg; column c = c-th value of the file's row
    // (zenith 5*c deg for a receiver antenna; nadir in the file's own spacing for a satellite).
    double apv1[kApcvAzimuths][kApcvZeniths] = {};
    double apv2[kApcvAzimuths][kApcvZeniths] = {};  // m, L2 phase-centre variation, same grid
    double validFrom = 0;                           // MJD, start of validity; 0 when the block gives none
    double validUntil = 0;  // MJD, end of validity; NaN = open-ended (the reader's records)
    // Normalised name: GPSnn / GLOnn for GPS / GLONASS satellites, else antenna type and radome without
    // blanks and without a NONE radome (TRM59800.00). NUL-terminated.
    char name[24] = {};
};

namespace rinex {

// Reader of one ANTEX file into a list of calibrations, one per antenna block, in file order.
// Use: open, load, then find / resolveGPS. Malformed numbers make load throw std::invalid_argument or
// std::out_of_range whose message names the file and line; records read before stay in the list.
class ANTEXReader {
  public:
    ANTEXReader() = default;
    ~ANTEXReader();
    ANTEXReader(const ANTEXReader&) = delete;
    ANTEXReader& operator=(const ANTEXReader&) = delete;

    // Opens path for reading; prints "ANTEX file not found : <path>" on standard output and returns
    // false when it cannot.
    bool open(const std::string& path);
    // Reads header and antenna blocks (replacing earlier records); nothing when the stream has failed.
    void load();
    // Reads the header up to END OF HEADER; takes the version from the "SYST" line.
    void parseHeader();
    // Reads all antenna blocks after the header into the list.
    void readMType();
    // Parses one grid row ("NOAZI" or azimuth, then values in mm) into row[0..18] in metres; a row of
    // n < 19 values repeats its last value. Returns n; a row without values throws std::invalid_argument.
    int readLine(const char* line, double* row);

    // Number of calibrations read.
    int64_t size() const { return static_cast<int64_t>(m_apcv.size()); }

    // The first calibration in file order named like name (radome NONE and blanks removed) and valid at
    // mjd; without one, the antenna type alone (the name less its 4-character radome). Receiver offsets
    // come back as up, north, east; satellite offsets (GPSnn, GLOnn) as stored. out's validity and name
    // stay zero; out is all zero when nothing matched (false). The second text is not used.
    bool find(const std::string& name, double mjd, const std::string& unused, apcv_t& out) const;

    // Calibrations of GPS PRNs first..last (first <= 0 -> 1, last outside 1..32 -> 32) valid at mjd, as a
    // table keyed by PRN: entry k belongs to PRN first+k. A PRN without a valid block gets the all-zero
    // record (no correction), and one line on standard output lists those PRNs. Empty when last < first.
    std::vector<apcv_t> resolveGPS(double mjd, int first, int last) const;

    // Most calibration tables (L1 or L2 variations of one block) one file may hold, and most antenna
    // blocks; reading stops with a message at the first one beyond.
    static constexpr long kMaxTables = 10000;
    static constexpr long kMaxBlocks = 100000;

  private:
    // One calibration as kept in the list: like apcv_t, but a variation table is only allocated
    // (kApcvAzimuths x kApcvZeniths values, row by row) once its frequency block gives a grid row;
    // an empty table is all zero.
    struct Calibration {
        double apc1[3] = {0, 0, 0};  // m, L1 offset, as in apcv_t
        double apc2[3] = {0, 0, 0};  // m, L2 offset, as in apcv_t
        std::vector<double> apv1;    // m, L1 variations; empty = all zero
        std::vector<double> apv2;    // m, L2 variations; empty = all zero
        double validFrom = 0;        // MJD, as in apcv_t
        double validUntil = 0;       // MJD, as in apcv_t
        char name[24] = {};          // as in apcv_t
    };

    static void copyCalibration(const Calibration& from, bool satellite, apcv_t& out);

    std::string m_filename;           // path last given to open
    platform::InputFile m_file;       // the file, open for reading
    char m_version[8] = {};           // first word of the "SYST" header line (at most 7 characters kept)
    char m_system = 0;                // 0 before load, 'M' after
    std::vector<Calibration> m_apcv;  // calibrations in file order
    long m_line = 0;                  // lines read so far, for error messages
};

}  // namespace rinex

// Removes every character for which isspace is true.
void removespace(std::string& s);
// The characters of [begin, end) without those for which isspace is true.
std::string removespace(const char* begin, const char* end);

// Modified Julian Date of a calendar date and time (2000-01-01 00:00:00 -> 51544).
double cal2mjd(int year, int month, int day, int hour, int minute, double second);
