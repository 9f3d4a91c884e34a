// The error, normal-distribution and gamma functions of the LAMBDA resolver: W. J. Cody's error-function kernel and its wrappers,
// the standard normal distribution that gives bootstrapped success rates, and Cody's gamma function.
#pragma once

namespace pnt::v2 {

// kind 0: erf(x); kind 1: erfc(x); kind 2: exp(x^2) erfc(x). NaN gives NaN.
double erfcore(double x, int kind);

// erfcore(x, 1).
double erfc(double x);

// Standard normal distribution function, 0.5 erfc(-x s) with s = 0.707106781186547 and the product
// formed in extended precision, then rounded to double.
double normcdf(double x);

// The normal distribution function of mean mu and standard deviation sigma, in the same form.
double normcdf(double x, double mu, double sigma);

// Gamma function; gamma(0) is minus infinity, poles at the negative integers, overflow gives infinity.
double gamma(double x);

}  // namespace pnt::v2
