// Offline tools for ephemeris databases (per-PRN stores of GPS broadcast ephemerides): filling one from
// a folder of recorded NovAtel ASCII logs, adding under the one-entry-per-PRN-and-IODE rule, picking the
// entries an SSR epoch refers to, saving a store as ephemeris lines and printing how two stores differ.
#pragma once

#include <string>

#include "engine/blobs.h"
#include "gnss/gnssdef.h"

// Replays the folder's files (ascending name order) through the NovAtel ASCII driver and files every
// ephemeris found into the emptied store, printing "Ephem: PRN : <prn>" for each and the count of
// PRNs at the end. False, store untouched, when the folder's first file cannot be read. Lines the
// driver cannot use are passed over; the replay runs to the end of the last file.
bool fetchEphemsFromFiles(const std::string& folder, _gnss_ephemeris& store);
// Adds a copy of eph to list PRN-1 unless that list already holds its IODE. PRNs outside 1..32 are
// not stored.
void append(_gnss_ephemeris& store, const gnss_ephemeris_t* eph);
// Replaces matched by the entries of all whose IODE equals the SSR epoch's IODE of their PRN; lists of
// PRNs without an SSR IODE stay empty.
void matchEphemeris(pnt::_ssr_blob& ssr, _gnss_ephemeris& all, _gnss_ephemeris& matched);
// The whole store as ephemeris lines, PRN 1 first, each list in arrival order.
void writeEphemeridsDataToFile(const std::string& path, const _gnss_ephemeris& store);
// For each of the count PRNs: a header, then the differences a - b of the first entries' orbit and
// clock fields with their relative size, or "No ephem for PRN " when the lists cannot be compared.
void printError(int count, int* prns, _gnss_ephemeris& a, _gnss_ephemeris& b);
