// Reference-station list: stations read from a comma-separated text file, and the five stations nearest
// to a position.
#pragma once

#include <string>
#include <vector>

#include "gnss/gnssdef.h"

// One reference station.
struct station {
    int id = 0;                   // station number
    std::string name;             // station name, at most 15 characters
    double x = 0;                 // m, ECEF x
    double y = 0;                 // m, ECEF y
    double z = 0;                 // m, ECEF z
    double extra[3] = {0, 0, 0};  // three further values of the line, as read
    int tag = 0;                  // last value of the line, as read
};

// Stations in file order. A line reads
//   id,name,x,y,z,<value>,<value>,extra0,extra1,extra2,tag[,anything]
// (the two values after z are read and not kept); lines starting with '#' and lines of 16 characters or
// fewer are skipped.
class ReferenceStationList {
  public:
    // Replaces the list with the stations of the file. A line that does not read as a station is skipped
    // with one line on standard error naming file and line; a missing file prints
    // "Can not find list data file : <path>" on standard error, keeps the list and returns false (a
    // folder, FIFO or device the same, with ": not a regular file" after the path).
    bool load(const std::string& path);
    // Copies of the five stations nearest to the ECEF position (m), nearest first; equal distances keep
    // file order; all stations when there are fewer than five.
    std::vector<station> nearest(const double* pos) const;
    std::vector<station> nearest(const vec3_t<double>& pos) const;

  private:
    std::vector<station> m_stations;  // stations in file order
};
