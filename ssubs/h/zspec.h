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
// hypergeometric distribution functions; the modified Bessel function of
// the first kind; the noncentral chi-square, F and t distributions (direct
// and in logarithms, with their log densities) and their quantiles.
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

// Argument and result record of zibess.  The caller fills x, nu and kode;
// the rest is work space and results.
struct IBESSEL {
  double x;        // argument, x >= 0
  double xo2;      // x / 2
  double x2o4;     // (x / 2)^2
  double nu;       // order, nu >= 0 (zbess: nu >= -1)
  double dn;       // fractional part of nu
  double xa;       // 2 / x, the recurrence factor
  double nua;      // order at which a method is applied
  double b0;       // ln I at order top + 1, start of the recurrence
  double b1;       // ln I at the top order
  double pbessel;  // out: the result in the requested form
  int intnu;       // integer part of nu
  int ntarget;     // top integer order of the recurrence
  int expx;        // 1 when the working logarithm excludes the factor e^x
  int kode;        // in: 1 e^-x I, 2 ln I, any other value I
  int perror;      // out: 1 on failure or loss of accuracy
};

// Argument and result record of zlogcnc (noncentral chi-square).  The
// caller fills x, df, nc, eps and flag.
struct ARGCNC {
  double x;       // point, > 0
  double df;      // degrees of freedom, >= 1e-8
  double nc;      // noncentrality, >= 0
  double lpl;     // out: ln P(X <= x)
  double lpr;     // out: ln P(X > x)
  double ldens;   // out: ln of the density at x
  double eps;     // in: relative accuracy, raised to at least 5 * 2^-53
  int left;       // work: 1 when the lower tail is the one integrated
  int flag;       // in: 1 asks for lpl and lpr, 2 for ldens (bits)
  double dfm2o2;  // work: (df - 2) / 2, the Bessel order
  double dfm2o4;  // work: half of dfm2o2
  double sqrtnc;  // work: sqrt(nc)
  double lognc;   // not used here
  shrdarg* qs;    // work: the integration block while it runs
};

// Argument and result record of zlogfnc (noncentral F).  The caller fills
// x, ndf, ddf, nc, eps and flag.
struct ARGFNC {
  double x;        // point F, >= 0
  double ndf;      // numerator degrees of freedom, in (2^-10, 2^53]
  double ddf;      // denominator degrees of freedom, likewise
  double nc;       // noncentrality, >= 0
  double lpl;      // out: ln P(F <= x)
  double lpr;      // out: ln P(F > x)
  double ldens;    // out: ln of the density at x
  double eps;      // in: relative accuracy of the series and beta routine
  int left;        // work: 1 when the lower tail is integrated
  int flag;        // in: 1 asks for lpl and lpr, 2 for ldens (bits)
  double qscale;   // work: (ddf / 2) / (x ndf)
  double ndfm2o2;  // work: ndf / 2 - 1, the Bessel order
  double ndfm2o4;  // work: half of ndfm2o2
  double ddfo2;    // work: ddf / 2
  double ddfo2m1;  // work: ddf / 2 - 1
  double sqrtnc;   // work: sqrt(nc)
  double lgamma;   // work: ln Gamma(ddf / 2)
  shrdarg* qs;     // work: the integration block while it runs
};

// Argument and result record of zlogtnc (noncentral t).  The caller fills
// t, df, nc, eps and flag; t and nc come back as they were given.
struct ARGTNC {
  double t;       // point (t * sqrt(2) / sqrt(df) in zldntnc's own record)
  double df;      // degrees of freedom
  double nc;      // noncentrality, either sign
  double lpl;     // out: ln P(T <= t)
  double lpr;     // out: ln P(T > t)
  double ldens;   // out: ln of the density at t
  double eps;     // in: relative accuracy of the integration, raised to at
                  // least 5 * 2^-53
  int left;       // work: 1 when the lower tail is integrated
  int flag;       // in: 1 asks for lpl and lpr, 2 for ldens (bits)
  int swtch;      // work: 1 when t and nc were reflected to make nc positive
  double at;      // work: |t|
  double t2;      // work: t^2
  double t2odf;   // work: t^2 / df
  double ts;      // work: t sqrt(2) / sqrt(df)
  double dfo2;    // work: df / 2
  double dfo2m1;  // work: df / 2 - 1 (df / 2 - 1/2 in zldntnc's record)
  double gam;     // work: ln Gamma(df / 2) (zldntnc: plus ln(df / 2) / 2 +
                  // ln sqrt(2 pi))
  shrdarg* qs;    // work: the integration block while it runs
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

// ------------------------------------------------------------- Bessel
// I_nu(x) for nu, x >= 0 into pbessel in the form kode asks: the status,
// equal to perror.  1 with pbessel = -1.7976931348623157e308 for a negative
// (or not finite) order or argument; 1 with pbessel holding the logarithm
// when the value or scaled value would overflow; 1 with the partial result
// when a series ran out of terms.  The logarithm of 0 (I_nu(0), nu > 0) is
// -1.3407807929943e154.
int zibess(IBESSEL* q);
// The same for orders down to -1 (from orders nu + 1 and nu + 2 by the
// recurrence); nu comes back as given.  At x = 0 an order in (-1, 0) has
// an infinite value: status 1 with pbessel = 1.7976931348623157e308.
int zbess(IBESSEL* q);

// ------------------------------------------------ noncentral chi-square
// P(X <= x) into *pl and P(X > x) = 1 - *pl into *pr, both first set to
// missing: 0; 1 for x < 0, df <= 0, nc < 0, a start index above 2^31 - 1,
// a failing incomplete gamma function or an underflowing central term (the
// outputs then hold the central values P(df/2 + n, x/2)); -1 when 1000
// terms did not settle (likewise).
int zplbcnc(double x, double df, double nc, double* pl, double* pr);
// ln of the density at x: 0; 1 for bad arguments (x < 0, df <= 0,
// nc < 0) or a failing Bessel or gamma density routine.  Missing at x = 0
// where the density is not finite or zero.
int zldncnc(double x, double df, double nc, double* ldens);
// ln P(X <= x), ln P(X > x) and ln density on the record, as flag asks:
// by the series for nc <= 500 with integration when it fails, always by
// integration above: 0, or nonzero (1 when flag asks for nothing).
int zlogcnc(ARGCNC* q);
// The series of zplbcnc in logarithms (lpl, lpr; ldens only when nc = 0):
// 0; 1 invalid, too large or underflow; -1 no convergence.
int zsercnc(ARGCNC* q);
// The smaller tail by integrating the density (lpl, lpr): 0, or 1.
int zintcnc(ARGCNC* q);
// The integrand of zintcnc at u, in units of e^nshft of q->qs.
int fntrcnc(double u, void* q, double* ret);

// ---------------------------------------------------------- noncentral F
// P(F <= t) into *p (not clipped to [0, 1]): 0; 1 for bad arguments, a
// start index above 2^31 - 1, a term out of range, a failing incomplete
// beta function or 1000 terms not settling.  *p is 0 when the routine
// fails before the series, the partial sum when the series runs out.
int zplbfnc(double t, double df1, double df2, double nc, double* p);
// ln P(F <= x), ln P(F > x) and ln density on the record, as flag asks:
// 0, or nonzero (1 when flag asks for nothing and nc > 0).
int zlogfnc(ARGFNC* q);
// The series of zplbfnc in logarithms (lpl, lpr): 0, or 1.
int zserfnc(ARGFNC* q);
// Both tails by integrating over the numerator's noncentral chi-square
// variable: 0, or 1.
int zintfnc(ARGFNC* q);
// The integrand of zintfnc at u, in units of e^nshft of q->qs.
int fntrfnc(double u, void* q, double* ret);
// ln of the density at f: 0 (with "." where the density is not finite or
// zero), or 1 for bad arguments or a failing routine below.
int zldnfnc(double f, double df1, double df2, double nc, double* ldens);

// ---------------------------------------------------------- noncentral t
// P(T <= t), T = (Z + nc) / sqrt(chi2_df / df), into *p, clipped to
// [0, 1]: 0; 1 with *p missing for a failing incomplete beta function,
// 0 < df < 0.5 (or df not above 0) where the routine integrates, |t| so
// large against df that 1 - t^2 / (df + t^2) is below 1e-15 in the series,
// an integrand too small at every point tried, a start index above
// 2^31 - 1 or 1000 terms not settling.  At t = 0 it is Phi(-nc) for any df.
int zplbtnc(double t, double df, double nc, double* p);
// ln P(T <= t), ln P(T > t) and ln density on the record, as flag asks (at
// t = 0 all three whatever flag asks): 0, or nonzero.
int zlogtnc(ARGTNC* q);
// Both tails by integrating over the chi-square variable (the record's
// work fields filled by zlogtnc): 0, or 1.
int zinttnc(ARGTNC* q);
// The integrand of zinttnc at y, in units of e^nshft of q->qs.
int fntrtnc(double y, void* q, double* ret);
// ln of the density at t: 0, or 1 for df not above 0 (or below 0.5 where
// it integrates) or a failing integration.
int zldntnc(double t, double df, double nc, double* ldens);
// ln of the density by the series over beta densities (meant for
// |nc| < 2): 0, or 1 when it does not apply or cancels (the caller then
// integrates).
int zldnser(double t, double df, double nc, double* ldens);

// --------------------------------------------------- noncentral quantiles
// The noncentral chi-square quantile: 0; 1 for p outside [0, 1), df not
// above 0, nc < 0, a failing routine or 30 secant steps not settling (*q
// then holds the last point reached).  nc = 0 gives zqc's value.
int zqcnc(double p, double df, double nc, double* q);
// The noncentral F quantile: 0; 1 for p outside [0, 1 - 1e-6), ndf not
// above 0.4, ddf not above 0.9, nc < 0, a failing routine, a probability
// of 0 or 1 met on the way or 30 steps not settling (*q untouched).
int zqfnc(double p, double ndf, double ddf, double nc, double* q);
// The noncentral t quantile (nc of either sign): 0; 1 for a failing
// routine, a probability below 200 * 2.225073858507202e-308 met on the way
// or 70 steps not settling (*q then holds the central quantile).
int zqtnc(double p, double df, double nc, double* q);

}  // extern "C"
