// Membership test in element, row and column mode.
#include "ppprtk/membership.h"

#include "numeric/assertion.h"

namespace pnt::v2 {

// Each item of A is looked up by a linear scan of B that stops at the first match, so duplicates
// in B give the lowest index and duplicates in A are each counted.
template <typename T>
int ismember(const T* A, int m, int n, const T* B, int mb, int nb, bool* tf, int* loc, int first, int last,
             char opt) {
    int found = 0;
    // Two single rows or two single columns are compared entry by entry whatever opt says, and
    // first and last are then ignored.
    if (opt == 'a' || (m == 1 && mb == 1) || (n == 1 && nb == 1)) {
        const int count = m * n;
        const int countB = mb * nb;
        for (int i = 0; i < count; ++i) {
            int at = -1;
            for (int j = 0; j < countB && at < 0; ++j)
                if (A[i] == B[j]) at = j;
            tf[i] = at >= 0;
            if (loc != nullptr) loc[i] = at;
            found += at >= 0;
        }
        return found;
    }
    // clang-format off
    GNSS_ASSERT(opt=='a' || (opt=='r' && n==nb) || (opt=='c' && m==mb), "");
    // clang-format on
    const bool rows = opt == 'r';
    const int items = rows ? m : n;     // rows (or columns) of A tested
    const int itemsB = rows ? mb : nb;  // rows (or columns) of B
    const int length = rows ? n : m;    // entries per item
    const int lo = first;
    // With length 4, first 1 and last -1, hi becomes 3 and entries 1 to 3 are compared.
    const int hi = last == -1 ? length - 1 : last;
    GNSS_ASSERT(lo >= 0 && hi < length, "compared range inside the items");
    // A and B keep separate strides, since in column mode n and nb may differ.
    auto a = [&](int item, int k) { return rows ? A[item * n + k] : A[k * n + item]; };
    auto b = [&](int item, int k) { return rows ? B[item * nb + k] : B[k * nb + item]; };
    for (int i = 0; i < items; ++i) {
        int at = -1;
        for (int j = 0; j < itemsB && at < 0; ++j) {
            bool equal = true;
            for (int k = lo; k <= hi && equal; ++k) equal = a(i, k) == b(j, k);
            if (equal) at = j;
        }
        tf[i] = at >= 0;
        if (loc != nullptr) loc[i] = at;
        found += at >= 0;
    }
    return found;
}

// The template body is visible only here, so another element type needs its own instantiation
// line.
template int ismember<int>(const int*, int, int, const int*, int, int, bool*, int*, int, int, char);

}  // namespace pnt::v2
