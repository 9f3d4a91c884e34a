// libFuzzer target of the MAT reader: the input is a MAT file, read whole with load (every tree walked
// and its buffers checked against their sizes), then through the loaders that take its first array or
// all arrays.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input_file.h"
#include "results/mat_file.h"
#include "results/mat_input.h"

using corvane_fuzz::check;

namespace {

// Touches every byte the tree claims to hold, so that ASan sees any buffer shorter than its size.
void walk(_tmxArray* a, int depth) {
    if (!a) return;
    check(depth < 10000);
    check(a->ndims >= 0 && a->nchildren >= 0 && a->nbytes >= 0);
    volatile uint8_t sink = 0;
    for (int i = 0; i < a->ndims; ++i) check(a->dims[i] >= 0);
    if (a->pr) {
        for (int i = 0; i < a->nbytes; ++i) sink = sink ^ static_cast<const uint8_t*>(a->pr)[i];
    }
    if (a->isComplex && a->pi) {
        for (int i = 0; i < a->nbytes; ++i) sink = sink ^ static_cast<const uint8_t*>(a->pi)[i];
    }
    if (a->ir && a->jc && a->ndims == 2) {
        const int n = a->dims[1];
        check(a->jc[0] >= 0 && a->jc[n] <= a->nzmax);
        for (int c = 0; c < n; ++c) check(a->jc[c] <= a->jc[c + 1]);
        for (int k = 0; k < a->jc[n]; ++k) check(a->ir[k] >= 0 && a->ir[k] < a->dims[0]);
    }
    for (int f = 0; f < a->nfields; ++f) sink = sink ^ static_cast<uint8_t>(std::strlen(a->fieldNames[f]));
    if (a->name) sink = sink ^ static_cast<uint8_t>(std::strlen(a->name));
    for (int i = 0; i < a->nchildren; ++i) walk(a->children[i], depth + 1);
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const corvane_fuzz::InputFile file(data, size);
    {
        MATFile f(file.path(), std::ios::in);
        std::vector<_tmxArray*> arrays = f.load();
        for (_tmxArray* a : arrays) walk(a, 0);
        destoryArrayVector(arrays);
    }
    std::vector<_tmxArray*> ssr = loadSSRData(file.path());
    pnt::_ssr_blob blob;
    double time[64] = {};
    readSSREpoch(ssr, 0, &blob, time, true);
    destoryArrayVector(ssr);
    if (_tmxArray* gps = loadGPSData(file.path())) {
        pnt::_gps_blob g;
        readGPSEpoch(gps, 0, &g);
        if (tmxIsNumeric(gps) && tmxGetN(gps) <= 32) {
            int prn[32];
            readPivotPRNEpoch(gps, 0, prn);
        }
        tmxRelease(gps);
    }
    apcv_t apcv;
    loadAPCV(file.path(), apcv);
    const ndarray<double> table = loadDCB(file.path());
    check(table.size() >= 0);
    return 0;
}
