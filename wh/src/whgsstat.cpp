// Grouped aggregation: the overflow tests of products, quotients, squares
// and sums, the marking of a column that met an overflow, the final
// statistics of a group, and the floating-point fault hook.
//
// Every operation that could leave the doubles is tested before it is
// formed; one that would overflow (or, for products and quotients,
// underflow) gives the missing value and marks the column for the warning
// of whgsmsg.  The computations run with the floating-point traps masked
// (the callers' traps and flags are as they were afterwards), so a tiny
// result that the tests let through (a square or a sum below the smallest
// normal double) is kept as it is instead of trapping.
//
// The fault hook reads the calling thread's record from a thread-local
// pointer (async-signal-safe); it is set while the thread runs grouped
// aggregation code and while a caller keeps the record armed
// (whgssetallowexcp), and cleared afterwards, so it never points at a
// released handle's record.
#include <fenv.h>

#include <cmath>
#include <cstring>

#include "whgs.h"

namespace {

constexpr double kLogBound = 709.78271289338;     // a little below ln(largest double)
constexpr double kSqBound = 1.3407807929943e154;  // a little above sqrt(largest double)
constexpr double kFlat = 1.110223024625157e-16 * 1000;
// Rounding bound of the corrected sum per value: 4 units of 2^-53.
constexpr double kRound = 4 * 1.110223024625157e-16;

thread_local WHGS_PTHREAD* tl_thr = nullptr;

inline uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}

// The sum test: true with a + b, false when the true sum lies outside
// [-M, M].
bool SumOk(double a, double b, double* r) { return whgs_sum_fits(a, b, r); }

// The square test: true with x * x, false when it would overflow.
bool SquareOk(double x, double* r) {
  bool over = x < -kSqBound || x > kSqBound;
  *r = over ? 0 : x * x;
  return !over;
}

}  // namespace

extern "C" {

int whgs_ismiss(double v) { return (Bits(v) >> 48) == 0xFFFF; }

int whgs_mul_exception(double val1, double val2) {
  double a = std::fabs(val1), b = std::fabs(val2);
  if (a == 0 || b == 0) return 0;
  double s = std::log(a) + std::log(b);
  return s < -kLogBound || s > kLogBound ? 1 : 0;
}

int whgs_div_exception(double nrator, double drator) {
  double n = std::fabs(nrator), d = std::fabs(drator);
  if (d == 0) return 1;
  if (n == 0) return 0;
  double s = std::log(n) - std::log(d);
  return s < -kLogBound || s > kLogBound ? 1 : 0;
}

double whgs_sum(WHGS_PTHREAD* thr, double a, double b) {
  double r = 0;
  if (!SumOk(a, b, &r) && thr) thr->excp_occurred = true;
  return r;
}

double whgs_square(WHGS_PTHREAD* thr, double x) {
  double r = 0;
  if (!SquareOk(x, &r) && thr) thr->excp_occurred = true;
  return r;
}

void whgs_mark_excp(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, WHGS_COL* col) {
  if (thr) thr->excp_occurred = false;
  if (col) col->math_excep.store(true, std::memory_order_relaxed);
  if (gsh) gsh->flags.fetch_or(WHGS_F_EXCP, std::memory_order_relaxed);
}

double whgs_calc_stat(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, WHGS_COL* col, double count, double sum,
                      double uss, int sumexcp, int ussexcp) {
  double missing = gsh ? gsh->missing : 0;
  if (!gsh) {
    uint64_t dot = 0xFFFFFE0000000000ull;
    memcpy(&missing, &dot, 8);
  }
  PS_FuncTypes_t f = col ? col->gsfunc : PS_FT_BLANK;
  bool avg = f == PS_FT_AVG || f == PS_FT_AVGD;
  bool css = f == PS_FT_CSS || f == PS_FT_CSSD;
  // A missing count, sum or sum of squares (no value seen) counts as none.
  if (whgs_ismiss(count)) count = 0;
  if (whgs_ismiss(sum)) sum = 0;
  if (whgs_ismiss(uss)) uss = 0;

  fenv_t env;
  feholdexcept(&env);
  double r = 0;
  bool over = false;
  double n = count, q = 0, c = 0, mean = 0, v = 0, d = 0;
  if (sumexcp || (ussexcp && !avg)) {
    over = true;
    goto done;
  }
  if (n == 0) {
    r = missing;
    goto done;
  }
  if (avg) {
    if (whgs_div_exception(sum, n))
      over = true;
    else
      r = sum / n;
    goto done;
  }
  if (n == 1 && !css) {
    r = missing;
    goto done;
  }
  if (!SquareOk(sum, &q) || whgs_div_exception(q, n)) {
    over = true;
    goto done;
  }
  q = q / n;
  if (!SumOk(uss, -q, &c)) {
    over = true;
    goto done;
  }
  // Flat: below the flatness factor times the mean's size (a quotient so
  // small that it underflows is 0), or within the rounding of U - S*S/N
  // (about N units in the last place of U): identical values give exactly
  // 0 whatever their size.
  mean = whgs_div_exception(sum, n) ? 0 : std::fabs(sum / n);
  if (c < kFlat * mean || c <= kRound * n * uss) {
    r = 0;
    goto done;
  }
  if (css) {
    r = c;
    goto done;
  }
  if (whgs_div_exception(c, n - 1)) {
    over = true;
    goto done;
  }
  v = c / (n - 1);
  if (f == PS_FT_VAR || f == PS_FT_VARD) {
    r = v;
    goto done;
  }
  d = std::sqrt(v);
  if (f == PS_FT_STD || f == PS_FT_STDD) {
    r = d;
    goto done;
  }
  if (f == PS_FT_STDERR || f == PS_FT_STDERRD) {
    double sn = std::sqrt(n);
    if (whgs_div_exception(d, sn))
      over = true;
    else
      r = d / sn;
    goto done;
  }
  r = missing;  // not a statistic of this routine
done:
  fesetenv(&env);
  if (over) {
    whgs_mark_excp(gsh, thr, col);
    return missing;
  }
  return r;
}

void whgssetallowexcp(WHGS_PTHREAD* thrp, int excpflag) {
  if (!thrp) return;
  thrp->allow_excp = excpflag != 0;
  // Armed, the record is the thread's for the hook; disarmed, it is no
  // longer.
  if (excpflag)
    tl_thr = thrp;
  else if (tl_thr == thrp)
    tl_thr = nullptr;
}

WHGS_PTHREAD* whgsthrset(WHGS_PTHREAD* thr) {
  WHGS_PTHREAD* before = tl_thr;
  tl_thr = thr;
  return before;
}

int whgsfpexc(void) {
  WHGS_PTHREAD* thr = tl_thr;
  if (!thr || !thr->allow_excp) return 0;
  thr->excp_occurred = true;
  return 1;
}

}  // extern "C"
