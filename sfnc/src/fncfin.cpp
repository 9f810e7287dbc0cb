// COMPOUND, MORT and SAVING: four arguments of which exactly one is missing;
// the routine of the model solves for it.  IRR, INTRR, NPV and NETPV: a
// series of cash flows read through a callback over the arguments.
#include "fncstat.h"
#include "zfin.h"

using namespace fncsub;

namespace {

typedef double (*zsolve_t)(double, double, double, double, int, int*);

// The one missing argument among the four (0 when none or several); an
// argument that is no number is rejected first, marked with 256 + k.
rctype Solve(FNCPAR* p, double* r, zsolve_t solve, rctype wrongcount) {
  double v[4];
  int missing = 0, which = 0;
  for (int k = 1; k <= 4; ++k) {
    v[k - 1] = Num(p, k);
    if (Bad(v[k - 1])) return Reject(p, k, r, FNC_BADARG + k);
    if (fncismiss(v[k - 1])) {
      ++missing;
      which = k;
    }
  }
  if (missing != 1) return Fail(r, wrongcount);
  return Masked([&] {
    int rc = 0;
    const double x = solve(v[0], v[1], v[2], v[3], which, &rc);
    if (rc != 0 || fncismiss(x)) return Fail(r, FNC_BADARG);
    return Give(r, x, FNC_BADARG);
  });
}

// The flows of one call: argument i + first.
struct Flows {
  FNCPAR* p;
  int first;
};

double CashFlow(int i, void* dat) {
  const Flows* f = static_cast<const Flows*>(dat);
  return Num(f->p, i + f->first);
}

long MissingCount(const FNCPAR* p, int n) {
  long c = 0;
  for (int k = 1; k <= n; ++k)
    if (fncismiss(Num(p, k))) ++c;
  return c;
}

// The first flow among arguments first .. n that is no number, or 0.
int BadFlow(const FNCPAR* p, int first, int n) {
  for (int k = first; k <= n; ++k)
    if (Bad(Num(p, k))) return k;
  return 0;
}

// NPV and NETPV: the rate divided by `divisor`.
rctype NetPresentValue(FNCPAR* p, double* r, double divisor) {
  const int n = Args(p);
  const long nmiss = MissingCount(p, n);
  *r = fncmissing();
  const double rate = Num(p, 1), per = Num(p, 2);
  if (Bad(rate)) return Reject(p, 1, r, FNC_BADARG);
  if (Bad(per)) return Reject(p, 2, r, FNC_BADARG);
  if (fncismiss(rate) || fncismiss(per) || (nmiss > 0 && (per == 0.0 || rate == 0.0))) return Fail(r, FNC_MISSING);
  if (per < 0.0) return Reject(p, 2, r, FNC_BADARG);
  if (BadFlow(p, 3, n)) return Fail(r, FNC_BADARG);
  Flows flows{p, 3};
  return Masked([&] {
    int rc = 0;
    const double x = znpv(rate / divisor, per, n - 2, CashFlow, &flows, &rc);
    if (rc != 0 || fncismiss(x)) return Fail(r, FNC_BADARG);
    return Give(r, x, FNC_BADARG);
  });
}

}  // namespace

extern "C" {

rctype fnccomp(FNCPAR* p, double* r) { return Solve(p, r, zcmpnd, FNC_MISSING); }
rctype fncmort(FNCPAR* p, double* r) { return Solve(p, r, zmort, FNC_BADARG); }
rctype fncsav(FNCPAR* p, double* r) { return Solve(p, r, zsaving, FNC_BADARG); }

rctype fncinrr(FNCPAR* p, double* r) {
  const int n = Args(p);
  const long nmiss = MissingCount(p, n);
  const double per = Num(p, 1);
  if (fncismiss(per) || Bad(per) || per < 0.0) return Reject(p, 1, r, FNC_BADARG);
  if (nmiss > 0 && per == 0.0) return Fail(r, FNC_MISSING);
  if (BadFlow(p, 2, n)) return Fail(r, FNC_BADARG);
  Flows flows{p, 2};
  return Masked([&] {
    int rc = 0;
    const double x = zirr(per, n - 1, CashFlow, &flows, &rc);
    if (rc != 0 || fncismiss(x) || x == kBigDbl) return Fail(r, FNC_BADARG);
    return Give(r, x, FNC_BADARG);
  });
}

rctype fncirr(FNCPAR* p, double* r) {
  const rctype rc = fncinrr(p, r);
  if (rc == FNC_OK) return Masked([&] { return Give(r, *r * 100.0, FNC_BADARG); });
  return rc;
}

rctype fncnpv(FNCPAR* p, double* r) { return NetPresentValue(p, r, 100.0); }
rctype fncntpv(FNCPAR* p, double* r) { return NetPresentValue(p, r, 1.0); }

}  // extern "C"
