// Membership of the entries, rows or columns of one int array in another.
#pragma once

namespace pnt::v2 {

// A is m x n and B mb x nb, row-major. Element mode (opt 'a', or both single rows, or both single
// columns): per entry of A, tf = whether it occurs in B and loc = the first such entry of B in
// memory order, else -1. Row mode (opt 'r', n == nb): per row of A, whether some row of B equals
// it on columns first..last (last -1 = the last column); column mode (opt 'c', m == mb) the same
// per column over rows first..last. loc may be null. Returns the number of items found.
template <typename T>
int ismember(const T* A, int m, int n, const T* B, int mb, int nb, bool* tf, int* loc, int first, int last,
             char opt);

}  // namespace pnt::v2
