// Real-number built-ins: Sin, Cos, Sqrt, Int, Abs, Pi, Round, Trunc, all in
// long double (the x87 Extended of fpc and Delphi on x86).

#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include "interpreter/host.h"
#include "interpreter/lib/math_routines.h"

namespace qlib {

namespace {

[[noreturn]] void MathError(const char* routine, long double e, const char* why) {
  qvm::Raise(qvm::ErrorKind::ErMathError, std::string(routine) + "(" + qvm::FormatFloat(e) + ")" + why);
}

int64_t CheckLongint(const char* routine, long double e, long double whole) {
  if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()))
    MathError(routine, e, " is outside the Longint range");
  return static_cast<int64_t>(whole);
}

// An invalid operation: a NaN made from an argument that was not one.
long double Checked(const char* routine, long double e, long double r) {
  if (std::isnan(r) && !std::isnan(e)) MathError(routine, e, ": invalid operation");
  return r;
}

}  // namespace

long double Sqrt(long double e) {
  if (e < 0) MathError("Sqrt", e, ": the argument is negative");
  return sqrtl(e);
}

int64_t Round(long double e) {
  // The default rounding mode rounds half to even, as fpc does.
  return CheckLongint("Round", e, std::nearbyintl(e));
}

int64_t Trunc(long double e) { return CheckLongint("Trunc", e, truncl(e)); }

long double Sin(long double e) { return Checked("Sin", e, sinl(e)); }
long double Cos(long double e) { return Checked("Cos", e, cosl(e)); }

}  // namespace qlib

namespace qvm {
namespace {

void Sin(HostCall& c) { c.ReturnReal(qlib::Sin(c.Real(0))); }
void Cos(HostCall& c) { c.ReturnReal(qlib::Cos(c.Real(0))); }
void Sqrt(HostCall& c) { c.ReturnReal(qlib::Sqrt(c.Real(0))); }
void Int(HostCall& c) { c.ReturnReal(truncl(c.Real(0))); }
void Abs(HostCall& c) { c.ReturnReal(fabsl(c.Real(0))); }
void Pi(HostCall& c) { c.ReturnReal(3.141592653589793238462643383279502884L); }
void Round(HostCall& c) { c.ReturnInt(qlib::Round(c.Real(0))); }
void Trunc(HostCall& c) { c.ReturnInt(qlib::Trunc(c.Real(0))); }

const HostRoutine kRoutines[] = {
    {"SIN", Sin}, {"COS", Cos}, {"SQRT", Sqrt},   {"INT", Int},
    {"ABS", Abs}, {"PI", Pi},   {"ROUND", Round}, {"TRUNC", Trunc},
};

}  // namespace

void RegisterMath(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
