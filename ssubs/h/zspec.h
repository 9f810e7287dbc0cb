// Special functions: the gamma function and its logarithm, digamma and
// trigamma, the logarithm of the beta function, ln(1 + z) and e^x - 1 near
// zero, the regularized incomplete beta function (direct and in logarithms)
// with the beta log density; the error function and its complement, the
// standard normal distribution with its logarithmic tails, the Mills ratio,
// the inverse Gaussian distribution function and the two-sided tail of
// Student's t; the regularized incomplete gamma function (direct and in
// logarithms) with the gamma log density; adaptive integration over the real
// line, a half-line or an interval; the quantiles of the normal, beta,
// chi-square and t distributions; the central and the odds-ratio
// hypergeometric distribution functions.
//
// All routines are pure: no state, no allocation, no messages.  They report
// failure by a status or, where they have none, by a value no valid argument
// produces, as each says; "missing" is the standard missing value ".".  Each
// entry point runs with the floating-point traps masked and puts the
// caller's trap mask back, so it may be called with traps on; no result is a
// NaN or an infinity unless an argument is one.
//
// Locking: none; re-entrant.
#pragma once

// Argument and result record of zlogbet.  The caller fills x, a, b and eps;
// the routine fills or overwrites the rest (x, a and b among them when the
// problem is exchanged or a is raised by one).
struct ARGBET {
  double x;      // point, 0 <= x <= 1
  double a;      // first shape (> 0)
  double b;      // second shape (> 0)
  double lpl;    // out: ln I_x(a, b), the lower tail
  double lpr;    // out: ln (1 - I_x(a, b)), the upper tail
  double ldens;  // out: ln of the beta density at the caller's point
  double eps;    // in: relative tolerance, raised to at least 5 * 2^-53
  double f;      // work: continued fraction, then ln of the tail computed
  double inx;    // work: the caller's point
  double logx;   // not used here
  double onemx;  // work: 1 - x, exact across the exchange
  double am1;    // work: a - 1 (or a before it was raised by one)
  double ab1;    // work: a + b before a was raised by one
  int aswtch;    // work: 1 when a was raised by one
  int swtch;     // work: 1 when the problem was exchanged
  int method;    // not used here
};

// Control block of zhrdys (C: the caller fills it; R: the routine sets it).
// The integrand is called with the point, userptr and the address of its
// value; it returns 0, or nonzero to fail the integration.  With fscale set
// it gives its values in units of base^nshft and may raise nshft as it goes
// (through its own pointer to this block); the sums follow it.
struct shrdarg {
  double updt;    // R: sum over the nodes added in the current pass
  double eps;     // C: tolerance
  double eps3;    // R: eps / 3, stopping tolerance of the first sweep
  double eserr;   // R: contribution of the most recent node
  double esprob;  // R: running estimate, judges an early end of the range
  double a;       // C: lower limit (types 2 and 3)
  double b;       // C: upper limit (type 3)
  double bma;     // R: b - a (type 3)
  double w1;      // R: current estimate
  int nleft;      // R: nodes placed left of the peak
  int nright;     // R: nodes placed right of the peak
  int quit;       // C (0), R: 1 when a partial sum ran beyond 1.34e154
  int cntnu;      // C: status when a node falls onto a range end too early
  double peak;    // C, R: where the integrand is largest (normalized here)
  double sigma;   // C: first step, in the mapped variable
  double h;       // R: current step
  double h0;      // R: half step
  int cycles;     // C: most refinement passes
  int acycles;    // R: refinement passes done
  int i_type;     // C: 1 real line, 2 [a, inf), 3 [a, b]
  int c_type;     // C: 0 the agreement test has the absolute floor eps
  double crit;    // R: relative change in the last pass
  double base;    // C: base of the scale exponent (fscale)
  double rlogb;   // R: 1 / ln(base)
  int oshft;      // C, R: scale exponent of the sums so far
  int nshft;      // C, R: current scale exponent; the integrand raises it
  int fscale;     // C: nonzero when the values are scaled by base^-nshft
  void* userptr;  // C: handed to the integrand
  int (*fentry)(double x, void* userptr, double* value);  // C: integrand
};

// Argument and result record of zloggam.  The caller fills z, a and eps;
// a comes back as it was given.
struct ARGGAM {
  double z;      // point, z >= 0
  double a;      // shape, a > 1e-9
  double lpl;    // out: ln P(a, z), the lower tail
  double lpr;    // out: ln Q(a, z), the upper tail
  double ldens;  // out: ln of the gamma density at z
  double eps;    // in: relative tolerance, raised to at least 5 * 2^-53
  double am1;    // work: a - 1, or a before it was raised by one
  double f;      // work: series or fraction, then ln of the tail computed
  double sc;     // work: am1 ln a - a (integration)
  int left;      // work: 1 when the lower tail is computed directly
  int method;    // out: 0 series, 1 asymptotic series, 2 Wilson-Hilferty,
                 // 3 upper fraction, 4 lower fraction, 5 integration
  int scale;     // not used here
  shrdarg* qs;   // work: the integration block while it runs
};

extern "C" {

// ------------------------------------------------------------ gamma family
// Gamma(x): 0, or 1 with *r missing on overflow (from about 171.62) or at
// (within 1e-12 in sin(pi x) of) a pole.
int zgamma(double x, double* r);
// ln Gamma(x) for x > 0; -99 for x <= 0 (or a NaN).  0 exactly at 1 and 2.
double zlgamma(double x);
// The Stirling remainder ln Gamma(x) - ((x - 1/2) ln x - x + ln sqrt(2 pi))
// by its first six terms, for x > 0.
double zlgbern(double x);
// Digamma psi(x): 0, or 1 with *r missing at a pole or below -2^53.
int zdigama(double x, double* r);
// Trigamma psi'(x); at a pole *ier = 1 and -1e35, else *ier = 0.
double ztigama(double x, int* ier);
// ln B(a, b) for a, b > 0; 99 when either is not.
double zlbeta(double a, double b);
// ln(1 + z), accurate for small z.
double zln1px(double z);
// e^x - 1, accurate for small x.
double zexpm1(double x);

// ------------------------------------------------------ incomplete beta
// The lower tail I_x(a, b) into *p and the beta density at x into *d:
// 0; 1 (nothing written) when a or b is above 2^53; -1 with *p = -1 and
// *d = 0 for x outside [0, 1], a or b not above 0, or no convergence.
int zibeta(double x, double a, double b, double* p, double* d);
// The same in logarithms on the record: 0, or 1 (outputs not valid) for
// invalid arguments or no convergence.  At x = 0 (a = 1) the lower tail's
// logarithm is -1.7976931348623157e308, the upper's 0 and the log density
// ln b; at x = 1 (b = 1) mirrored, with ln a.
int zlogbet(ARGBET* qbet);
// ln of the beta density into *ldens: 0, or 1 for x outside [0, 1] or a or
// b not above 0.  At x = 0 it is ln b for a = 1 and missing otherwise; at
// x = 1, ln a for b = 1 and missing otherwise.
int zldnbet(double x, double a, double b, double* ldens);

// ------------------------------------------------------------- normal
// erf(x) and erfc(x); never fail (limits 0, 1, -1, 2 beyond the bounds).
double zferf(double x);
double zferfc(double x);
// The standard normal distribution function Phi(x); Phi(0) = 0.5 exactly.
double zprbnrm(double x);
// Distribution function at x of the inverse Gaussian distribution with
// mean 1 and shape d: 0 for x <= 0; missing for d not above 0 or a NaN.
double zprbigs(double x, double d);
// ln Phi(x) into *lpl, ln(1 - Phi(x)) into *lpr and ln phi(x) into *ldens:
// 0, or 1 when the Mills ratio does not settle.
int zlognrm(double x, double* lpl, double* lpr, double* ldens);
// The Mills ratio (1 - Phi(x)) / phi(x): 0, or 1 when the continued
// fraction has not settled (the last convergent is given) or the ratio is
// beyond the largest double (1.7976931348623157e308 is given).
int zmillsr(double x, double* ratio);
// P(|T| > sqrt(t2)) for Student's t with df degrees of freedom; -2 when the
// incomplete beta function fails.
double zpgt2(double t2, long df);

// ---------------------------------------------------- incomplete gamma
// P(a, z) into *p, Q(a, z) into *pr and the gamma density at z into *d:
// 0; 1 with *p = *pr = -2 and *d = 0 for a negative (or not finite) shape
// or point, or when an iteration does not settle.
int zigamma(double z, double a, double* p, double* pr, double* d);
// The same in logarithms on the record: 0, or 1 (outputs not valid) for
// z < 0, a <= 1e-9, no method settling or a positive logarithm.  At z = 0
// the lower tail's logarithm is -1.7976931348623157e308 and the upper's 0.
int zloggam(ARGGAM* qgam);
// ln of the gamma density with shape df at x: 0, or 1 for x < 0 or df not
// above 0.  At x = 0 it is 0 for df = 1 and missing otherwise.
int zldngam(double x, double df, double* ldens);

// --------------------------------------------------------- integration
// Integrates the block's integrand (above): 0 with the integral in
// *result (in units of base^nshft when fscale is set), or nonzero with
// *result untouched.
int zhrdys(shrdarg* qs, double* result);

// ----------------------------------------------------------- quantiles
// Phi^-1(p) for 0 < p < 1 (p = 0 and p = 1 give -37.64... and 7.94...).
// Missing when Newton's steps below 1e-16 do not settle in 100 passes.
double zprobit(double p);
// Phi^-1(p) for 0 < p < 1e-16 by Newton's steps on ln Phi; missing when
// they do not settle in 100 passes.
double szprobit(double p);
// The x with I_x(a, b) = p: 0; 1 with *x = -1 when the incomplete beta
// function fails or 30 steps do not settle.
int zprobin(double p, double a, double b, double* x);
// The chi-square quantile with df degrees of freedom: 0; 1 (*q untouched)
// for p outside [0, 1), df not above 0, a failing incomplete gamma function
// or 30 steps not settling.
int zqc(double p, double df, double* q);
// Student's t quantile: 0; 1 for p outside (0, 1), df not above 0, a
// failing beta quantile or the series step near the median not settling in
// 100 passes.
int zqt(double p, double df, double* q);

// ------------------------------------------------------ hypergeometric
// P(X <= x), X the marked items in a sample of k drawn without replacement
// from nn items of which n are marked; the counts are truncated.  0; 1 with
// *p missing for counts out of range (nn above 2^53 among them).
int zhypr(double nn, double n, double k, double x, double* p);
// The same with marked items drawn at odds ratio orr (not truncated): 0; 1
// with *p missing for counts out of range, orr not above 0, or a problem
// too wide to sum within the routine's work bound (about 2^25 terms).
int zhypror(double nn, double n, double k, double x, double orr, double* p);

}  // extern "C"
