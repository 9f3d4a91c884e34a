// Fixed-failure-rate ratio-test thresholds of the LAMBDA resolver (single precision, row-major):
// column 0 of a row is an integer least-squares failure rate, column n the threshold for n ambiguities.
#pragma once

namespace pnt::v2 {

extern const float table10[31][41];  // fixed failure rate 0.01
extern const float table1[31][64];   // fixed failure rate 0.001

}  // namespace pnt::v2
