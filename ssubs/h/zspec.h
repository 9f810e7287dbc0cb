// Special functions: the gamma function and its logarithm, digamma and
// trigamma, the logarithm of the beta function, ln(1 + z) and e^x - 1 near
// zero, the regularized incomplete beta function (direct and in logarithms)
// with the beta log density; the error function and its complement, the
// standard normal distribution with its logarithmic tails, the Mills ratio,
// the inverse Gaussian distribution function and the two-sided tail of
// Student's t.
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

}  // extern "C"
