#pragma once
// The real-number built-ins as plain functions: Extended (long double) math
// with the run-time errors the script sees.

#include <cstdint>

#include "interpreter/errors.h"

namespace qlib {

// ErMathError for a negative argument.
long double Sqrt(long double e);
// Half to even / toward zero; ErMathError outside Longint (and for NaN).
int64_t Round(long double e);
int64_t Trunc(long double e);
// Sin or Cos; ErMathError when a finite result cannot be had (Sin(Inf)).
long double Sin(long double e);
long double Cos(long double e);

}  // namespace qlib
