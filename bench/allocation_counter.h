// The benchmarks' count of heap allocations: every global allocation function of the program counts
// itself here (allocation_counter.cpp replaces them), so a benchmark reads the count before and
// after the code it measures; the bytes they hold are counted too.
#pragma once

#include <atomic>

extern std::atomic<long> g_allocations;  // calls of the global allocation functions so far
extern std::atomic<long> g_liveBytes;    // bytes (usable sizes) allocated by them and not yet freed
