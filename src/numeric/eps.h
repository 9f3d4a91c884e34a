// The toolkit's epsilon constants, used as thresholds by the solvers and rotations.
#pragma once

template <typename T>
T eps();

template <>
inline double eps<double>() {
    return 2.2204e-16;
}

template <>
inline float eps<float>() {
    return 1.1921e-7f;
}
