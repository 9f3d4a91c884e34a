// Reader of the satellite differential code biases of a monthly DCB file (fixed columns: title, column
// header, a line of asterisks, then one line per satellite), exported as rows {PRN id, value, rms}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gnss/gnss_system.h"
#include "platform/files.h"

namespace rinex {

// Use: open, load, then size / dcb2array. Rows carry the satellite in their first column (PRN for GPS,
// PRN + 100 for GLONASS); users index biases by that column, never by row position. Malformed numbers
// make load throw std::invalid_argument or std::out_of_range naming file and line.
class DCBReader {
  public:
    // One bias as written in the file.
    struct dcb_t {
        int prn = 0;                   // satellite number as written (G01 -> 1)
        gnss_system_t sys = SYS_NONE;  // SYS_GPS or SYS_GLONASS
        char name[17] = {};            // columns 7..22 (station name; blank for satellites), NUL-terminated
        double value = 0;              // ns, bias
        double rms = 0;                // ns, its RMS
    };

    DCBReader() = default;
    ~DCBReader();
    DCBReader(const DCBReader&) = delete;
    DCBReader& operator=(const DCBReader&) = delete;

    // Opens path for reading; prints "RINEX DCB file not found : <path>" on standard output and returns
    // false when it cannot.
    bool open(const std::string& path);
    // Reads the satellite table after the asterisks up to the first empty or non-satellite line
    // (replacing earlier rows); nothing when the stream has failed.
    void load();
    // Number of biases of a system; SYS_ALL: all of them.
    int64_t size(gnss_system_t sys) const;
    // Writes rows {id, value, rms} of the selected biases (SYS_GPS, SYS_GLONASS or SYS_ALL) in file order
    // into out (room for size(sys) rows of 3) and returns their number; 0 for other selectors.
    int64_t dcb2array(double* out, gnss_system_t sys) const;

  private:
    std::string m_filename;      // path last given to open
    platform::InputFile m_file;  // the file, open for reading
    std::vector<dcb_t> m_dcb;    // biases in file order
};

}  // namespace rinex
