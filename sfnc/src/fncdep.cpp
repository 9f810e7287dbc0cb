// The depreciation functions: DACC... give the depreciation accumulated by
// the end of period per, DEP... the depreciation within it.  A rejected
// argument k is marked and gives 256; a failing power gives 1.
#include "fncstat.h"
#include "zdep.h"

using namespace fncsub;

namespace {

// The routine's status as the handler's.
rctype Finish(FNCPAR* p, double* r, double v, int rc) {
  if (rc < 0) return Reject(p, -rc, r, FNC_BADARG);
  if (rc > 0) return Fail(r, FNC_MISSING);
  return Give(r, v, FNC_NOCOMPUTE);
}

template <typename F>
rctype Four(FNCPAR* p, double* r, F routine) {
  return Masked([&] {
    int rc = 0;
    const double v = routine(Num(p, 1), Num(p, 2), Num(p, 3), Num(p, 4), &rc);
    return Finish(p, r, v, rc);
  });
}

template <typename F>
rctype Three(FNCPAR* p, double* r, F routine) {
  return Masked([&] {
    int rc = 0;
    const double v = routine(Num(p, 1), Num(p, 2), Num(p, 3), &rc);
    return Finish(p, r, v, rc);
  });
}

// Rate i (from 0) of a table call: argument i + 3.
double TableVal(int i, void* d) { return Num(static_cast<const FNCPAR*>(d), i + 3); }

}  // namespace

extern "C" {

rctype fncdcb(FNCPAR* p, double* r) { return Four(p, r, zdcdb); }
rctype fncdpb(FNCPAR* p, double* r) { return Four(p, r, zdpdb); }
rctype fncdcbs(FNCPAR* p, double* r) { return Four(p, r, zdcdbsl); }
rctype fncdpbs(FNCPAR* p, double* r) { return Four(p, r, zdpdbsl); }
rctype fncdcsl(FNCPAR* p, double* r) { return Three(p, r, zdcsl); }
rctype fncdpsl(FNCPAR* p, double* r) { return Three(p, r, zdpsl); }
rctype fncdcsy(FNCPAR* p, double* r) { return Three(p, r, zdcsyd); }
rctype fncdpsy(FNCPAR* p, double* r) { return Three(p, r, zdpsyd); }

// DACCTAB(per, value, t1, ...): the rates of the periods up to per, the
// last one in part; per beyond the table needs rates that write off all.
rctype fncdctb(FNCPAR* p, double* r) {
  const int args = Args(p);
  const int n = args - 2;
  double per = Num(p, 1);
  const double value = Num(p, 2);
  for (int k = 1; k <= args; ++k)
    if (fncnotfinite(Num(p, k))) return Fail(r, FNC_BADARG);
  if (n < 1) return Fail(r, FNC_BADARG);
  return Masked([&] {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += Num(p, i + 2);
    if (per > (double)n) {
      if (s < 0.9999999999999998) return Fail(r, FNC_BADARG);
      per = (double)n;
    }
    if (per <= 0.0) return Give(r, 0.0, FNC_NOCOMPUTE);
    const double k = std::trunc(per), phi = per - k;
    const int ik = (int)k;
    double a = 0.0;
    for (int i = 1; i <= ik; ++i) a += Num(p, i + 2);
    if (phi != 0.0) a += phi * Num(p, ik + 3);
    if (a > 1.0) a = 1.0;
    return Give(r, value * a, FNC_NOCOMPUTE);
  });
}

// DEPTAB(per, value, t1, ...): the rate of period per, mixed with the next
// one's for a fractional per.
rctype fncdptb(FNCPAR* p, double* r) {
  const int args = Args(p);
  for (int k = 1; k <= args; ++k)
    if (fncnotfinite(Num(p, k))) return Reject(p, k, r, FNC_BADARG);
  return Masked([&] {
    int rc = 0;
    const double v = zdptab(Num(p, 1), Num(p, 2), args - 2, TableVal, p, &rc);
    if (rc != 0) return Fail(r, FNC_BADARG);
    return Give(r, v, FNC_NOCOMPUTE);
  });
}

}  // extern "C"
