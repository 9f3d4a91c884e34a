// W. J. Cody's coefficient sets of his Fortran routines CALERF (erf, erfc, erfcx) and DGAMMA
// (gamma), as published in their netlib sources; index order is the routines' own.
#pragma once

namespace pnt::v2::cody {

// CALERF, |x| <= 0.46875: numerator A (A[4] starts the Horner loop, A[3] ends it), denominator B.
inline constexpr double kCalerfA[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                                       3.20937758913846947e03, 1.85777706184603153e-1};
inline constexpr double kCalerfB[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                                       2.84423683343917062e03};
// CALERF, 0.46875 < |x| <= 4: numerator C, denominator D.
inline constexpr double kCalerfC[9] = {
    5.64188496988670089e-1, 8.88314979438837594e0,  6.61191906371416295e01,
    2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
    2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
inline constexpr double kCalerfD[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                                       1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                                       3.43936767414372164e03, 1.23033935480374942e03};
// CALERF, |x| > 4: numerator P, denominator Q.
inline constexpr double kCalerfP[6] = {3.05326634961232344e-1, 3.60344899949804439e-1,
                                       1.25781726111229246e-1, 1.60837851487422766e-2,
                                       6.58749161529837803e-4, 1.63153871373020978e-2};
inline constexpr double kCalerfQ[5] = {2.56852019228982242e00, 1.87295284992346047e00, 5.27905102951428412e-1,
                                       6.05183413124413191e-2, 2.33520497626869185e-3};
inline constexpr double kCalerfSqrPi = 5.6418958354775628695e-1;  // 1/sqrt(pi)
inline constexpr double kCalerfThresh = 0.46875;

// DGAMMA, [1, 2): numerator P, denominator Q.
inline constexpr double kGammaP[8] = {-1.71618513886549492533811e+0, 2.47656508055759199108314e+1,
                                      -3.79804256470945635097577e+2, 6.29331155312818442661052e+2,
                                      8.66966202790413211295064e+2,  -3.14512729688483675254357e+4,
                                      -3.61444134186911729807069e+4, 6.64561438202405440627855e+4};
inline constexpr double kGammaQ[8] = {-3.08402300119738975254353e+1, 3.15350626979604161529144e+2,
                                      -1.01515636749021914166146e+3, -3.10777167157231109440444e+3,
                                      2.25381184209801510330112e+4,  4.75584627752788110767815e+3,
                                      -1.34659959864969306392456e+5, -1.15132259675553483497211e+5};
// DGAMMA, asymptotic series for ln gamma (C[6] is the starting value).
inline constexpr double kGammaC[7] = {
    -1.910444077728e-03,     8.4171387781295e-04,          -5.952379913043012e-04,
    7.93650793500350248e-04, -2.777777777777681622553e-03, 8.333333333333333331554247e-02,
    5.7083835261e-03};
inline constexpr double kGammaSqrtPi = 0.9189385332046727417803297;  // ln sqrt(2 pi)
inline constexpr double kGammaPi = 3.1415926535897932384626434;

}  // namespace pnt::v2::cody
