// Private routines of the interest, annuity and cash-flow functions.  Each
// works on plain doubles, keeps no state and sets *rc to 0 on success and
// to a non-zero status on failure (with "." as the result unless said
// otherwise).  Callers mask the floating-point traps around them.
#pragma once

// The flow i (from 0) of a cash-flow series kept behind `dat`; "." for a
// missing flow.
typedef double (*zcashflow_t)(int i, void* dat);

// Smallest value treated as non-zero.
constexpr double kZfinTiny = 1.491668147e-154;

extern "C" {

// f = a (1 + r)^n solved for the argument named by iflag (1 a, 2 f, 3 r,
// 4 n); every failure is status 1.  Another iflag prints a line and fails.
double zcmpnd(double pv, double fv, double r, double n, int iflag, int* rc);
// a = p (1 - (1 + r)^-n) / r (p n at r = 0) solved for argument retarg;
// failure gives 0 with status 1 to 4; no convergence for the rate gives 0
// with status 0.
double zmort(double prin, double payment, double rate, double n, int retarg, int* rc);
// f = p ((1 + r)^(n+1) - (1 + r)) / r (p n at r = 0) solved for argument
// iarg; every failure is status 1.
double zsaving(double fv, double p, double r, double n, int iarg, int* rc);
// The rate per period (a fraction) at which the n flows of f have a present
// value of 0, with `per` payments per period (0: continuous compounding).
double zirr(double per, int n, zcashflow_t f, void* dat, int* rc);
// The net present value of the n flows of f at `rate` per period.
double znpv(double rate, double per, int n, zcashflow_t f, void* d, int* rc);
// A quick approximation of ln x from its binary exponent.
double zqlog(double x);

}  // extern "C"
