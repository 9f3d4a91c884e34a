// The whole linear-algebra toolkit: the dense array, the products and the la routines.
#pragma once

#include "numeric/eps.h"
#include "numeric/factorization.h"
#include "numeric/inverse.h"
#include "numeric/least_squares.h"
#include "numeric/matrix_products.h"
#include "numeric/ndarray.h"
#include "numeric/polynomial.h"
#include "numeric/spectral.h"
