// Readers of the logged text files: the compact SSR lines, the osr_ lines of each solve and the
// 25-column ephemeris lines, back into the records they were written from.
#pragma once

#include <string>
#include <vector>

#include "engine/blobs.h"
#include "engine/gps_osr.h"
#include "gnss/gnssdef.h"

// Each reader takes one record per line (LF, CR LF or a lone CR) and never reads a record's fields
// from the next line. A line that does not hold a whole record of its kind is skipped with one line
// "<reader>:: <path> line <n>: <reason>, line skipped" on standard error, and reading goes on; blank
// lines are passed over. An unopenable file gives the open-error message on standard error and an
// empty result.

// Compact SSR lines: epoch, troposphere, then groups of PRN and eight values. One blob per line with
// at least one group of a PRN 1..32 (groups of other PRNs are skipped), in file order; values not on
// the line are NaN. A line without groups is dropped silently.
std::vector<pnt::_ssr_blob> readSSRDataFromFile(const std::string& path);

// osr_ lines: tow, SSR epoch (4294967295: no SSR record), nsv, then exactly nsv groups of PRN, L1
// pseudorange, L1 carrier phase, L2 pseudorange and L2 carrier phase. Lines with nsv 0 are passed
// over silently, a negative nsv is a bad line; groups of a PRN outside 1..32 are read and dropped.
// epochs is cleared and receives the SSR epoch of each record, so both vectors stay aligned. Week,
// station id and position are 0 (the line has none).
std::vector<gps_osr_t> readOSRData(const std::string& path, std::vector<unsigned>& epochs);

// 25-column ephemeris lines into a new store (list k for PRN k+1, in file order). A line whose PRN
// and IODE are already in the store is dropped; a line of a PRN outside 1..32 is not stored.
_gnss_ephemeris readEphemeridsDataFromFile(const std::string& path);
