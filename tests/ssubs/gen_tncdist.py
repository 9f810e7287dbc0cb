#!/usr/bin/env python3
"""Writes ztncdist.inc: reference values of the noncentral t distribution
(the lower tail, the logarithms of both tails and the log density),
computed with mpmath and rounded to the nearest double.

T = (Z + nc) / sqrt(chi2_df / df).  The values are computed here two ways,
independently of the routines' recurrences:
- the lower tail: where t > 0, or t < 0 with nc < 0 (by the reflection
  P(T <= t; nc) = 1 - P(T <= -t; -nc)), as the Poisson mixture
  Phi(-nc) + 1/2 sum_k s_k w(k/2) I_x((k + 1)/2, df/2) with every
  incomplete beta value from mpmath itself, over all k whose weight is
  within 13 standard deviations of the mode, at 80 digits (the alternating
  sign of the odd terms costs at most the 20 digits of the largest tail
  used); where t < 0 and nc > 0 the lower tail is tiny and comes from
  mpmath's quadrature of P = int_0^inf Phi(t sqrt(2y/df) - nc) g(y) dy over
  the gamma(df/2) variable y, split around the integrand's peak;
- the density always by quadrature of its integral over y.
A few points are computed both ways before anything is written.

Each case carries the error the double-precision routines may make there
(an absolute bound on P, relative bounds on the logarithms' tails):
- At t = 0 the normal distribution: 8 ulp relative plus 1e-15 relative.
- nc = 0: one incomplete beta value, 2e-14 plus 16 ulp of the sizes of
  the terms in its exponent (a ln x, b ln(1 - x), ln B(a, b)), relative to
  the smaller tail.
- The series (t > 0 and nc <= 20, or t < 0 and nc < 0): every term is
  exp of a sum of logarithms (the weight: D, e ln D, ln Gamma(e + 1); the
  beta term: its powers of x and 1 - x and ln B), so each carries a
  relative error of 2e-14 plus 16 ulp of those sizes; the bound applies to
  the sum of the terms' magnitudes (the odd terms alternate), and the
  series stops at 2e-15 of each parity's sum.
- The integration (t < 0 and nc > 0, or nc > 20): the trapezoid sums stop
  at a relative change of 2e-15, the next pass leaves far less: 1e-13
  relative; the integrand is exp of terms of the size of
  (df/2 - 1) ln y, y and ln Gamma(df/2) at the peak (16 ulp of them), and
  Phi at z = ts sqrt(y) - nc moves by |z| times the rounding of z (8 ulp of
  |ts sqrt(y)| + |nc|).
- The logarithmic tails (zlogtnc) integrate at the record's eps (1e-13
  here): the tail integrated carries the integration bound relative to
  itself (about 50 eps from the stopping rules, 1e-10 below df = 2 where
  the integrand decays slowly towards 0, plus the integrand's rounding at
  its peak); the other is ln(1 - e^l), which adds the same absolute error;
  each logarithm also carries 8 ulp of itself.
- The log density: the series (|nc| < 2, 16 ulp of its terms' sizes) or
  the integration (at most 7 passes: 1e-11, plus the integrand's rounding
  at its peak), absolute on the logarithm.

Needs python3-mpmath (generation only; the tests read the .inc).  Run from
this directory:  python3 gen_tncdist.py
"""
import math

import mpmath as mp

mp.mp.dps = 80
EPS = 2.0 ** -53


def lit(v):
    return repr(float(v))


def weight(D, m):
    if D == 0:
        return mp.mpf(1) if m == 0 else mp.mpf(0)
    return mp.exp(-D + m * mp.log(D) - mp.loggamma(m + 1))


def krange(D):
    """The indices k (weight w(k/2)) within 13 deviations of the mode."""
    sd = math.sqrt(max(D, 1.0))
    lo = max(0, int(2 * (D - 13 * sd - 40)))
    hi = int(2 * (D + 13 * sd + 40))
    return range(lo, hi + 1)


def series_terms(t, df, nc):
    """For t > 0: Phi(-nc) and the list of signed terms 1/2 s_k w I."""
    T, V, N = mp.mpf(t), mp.mpf(df), mp.mpf(nc)
    x = T * T / (V + T * T)
    D = N * N / 2
    terms = []
    for k in krange(float(D)):
        m = mp.mpf(k) / 2
        w = weight(D, m)
        if w == 0:
            continue
        s = 1 if k % 2 == 0 else (1 if nc > 0 else -1)
        terms.append(s * w * mp.betainc((k + 1) / mp.mpf(2), V / 2, 0, x, regularized=True) / 2)
    return mp.ncdf(-N), terms


def lower_series(t, df, nc):
    if t > 0:
        base, terms = series_terms(t, df, nc)
        return base + mp.fsum(terms), mp.fsum(abs(v) for v in terms) + abs(base)
    base, terms = series_terms(-t, df, -nc)
    return 1 - (base + mp.fsum(terms)), mp.fsum(abs(v) for v in terms) + abs(base)


def log_integrand(y, t, df, nc, upper=False):
    """ln of the integrand of P(T <= t) (upper: of P(T > t)) over y."""
    ts = mp.mpf(t) * mp.sqrt(2 / mp.mpf(df))
    z = ts * mp.sqrt(y) - nc
    return mp.log(mp.ncdf(-z if upper else z)) + (mp.mpf(df) / 2 - 1) * mp.log(y) - y - mp.loggamma(mp.mpf(df) / 2)


def log_dens_integrand(y, t, df, nc):
    V = mp.mpf(df)
    ts = mp.mpf(t) * mp.sqrt(2 / V)
    z = ts * mp.sqrt(y) - nc
    return (-z * z / 2 - mp.log(mp.sqrt(2 * mp.pi)) + mp.log(mp.sqrt(2 * y / V)) + (V / 2 - 1) * mp.log(y) - y -
            mp.loggamma(V / 2))


def peak_of(f):
    """Where exp(f) is largest over y > 0, on a grid of y = 2^(i/8)."""
    best, by = None, None
    for i in range(-560, 120):
        y = mp.mpf(2) ** (mp.mpf(i) / 8)
        v = f(y)
        if best is None or v > best:
            best, by = v, y
    return by


def integrate(f):
    """int_0^inf exp(f(y)) dy: scaled so that the peak is 1 (mpmath's
    quadrature judges its convergence in absolute terms), over intervals
    that double from the peak."""
    with mp.workdps(40):
        yp = peak_of(f)
        sc = f(yp)
        pts = [mp.mpf(0)] + [yp * mp.mpf(2) ** j for j in range(-40, 14)] + [mp.inf]
        return mp.quad(lambda y: mp.exp(f(y) - sc) if y > 0 else mp.mpf(0), pts) * mp.exp(sc), yp


def quad_lower(t, df, nc, upper=False):
    return integrate(lambda y: log_integrand(y, t, df, nc, upper))[0]


def log_density(t, df, nc):
    return mp.log(integrate(lambda y: log_dens_integrand(y, t, df, nc))[0])


def branch(t, df, nc):
    if t == 0:
        return 0
    if nc == 0:
        return 1
    if (t < 0 and nc > 0) or nc > 20:
        return 3
    return 2


def lower(t, df, nc):
    b = branch(t, df, nc)
    if b == 0:
        return mp.ncdf(-nc), mp.mpf(0)
    if b == 3 and t < 0:
        return quad_lower(t, df, nc), mp.mpf(0)
    return lower_series(t, df, nc)


def lg(v):
    return abs(float(mp.loggamma(v)))


def integrand_sizes(t, df, nc, y, dens=False):
    """The relative error of an integrand exp(v) at its peak y: 16 ulp of
    the sizes of the terms of v, plus the rounding of z = ts sqrt(y) - nc
    times the slope of ln Phi there (about |z| for z < 0; the density's
    -z^2/2 has the same slope)."""
    ts = t * math.sqrt(2 / df)
    z = ts * math.sqrt(y) - nc
    sizes = abs((df / 2 - 1) * math.log(y)) + y + lg(df / 2) + (z * z / 2 if (dens or z < 0) else 0.0)
    return 16 * EPS * sizes + 8 * EPS * max(abs(z), 1.0) * (abs(ts * math.sqrt(y)) + abs(nc))


def tol_p(t, df, nc, p, mag):
    b = branch(t, df, nc)
    p = float(p)
    small = min(p, 1 - p)
    if b == 0:
        return 1e-15 * p + 8 * EPS * p
    x = t * t / (df + t * t)
    be = df / 2
    if b == 1:
        sizes = abs(0.5 * math.log(x)) + abs(be * math.log1p(-x)) + lg(0.5) + lg(be) + lg(be + 0.5)
        return (2e-14 + 16 * EPS * sizes) * small + 4 * EPS
    if b == 2:
        D = nc * nc / 2
        e = max(0.0, (nc * nc - 1) * 0.55) / 2
        sizes = D + abs(e * math.log(D)) + lg(e + 1) + abs((e + 0.5) * math.log(x)) + abs(be * math.log1p(-x)) + \
            lg(e + 0.5) + lg(be) + lg(e + 0.5 + be)
        return (2e-14 + 16 * EPS * sizes) * float(mag) + 1e-14 * float(mag) + 8 * EPS
    # Integration at 2e-15: the next pass leaves far less than 1e-13.
    with mp.workdps(30):
        y = float(peak_of(lambda y: log_integrand(y, t, df, nc)))
    return (1e-13 + integrand_sizes(t, df, nc, y)) * p + 4 * EPS


def tol_logs(t, df, nc, lo, up):
    """Absolute bounds for ln P and ln(1 - P) from zlogtnc at eps 1e-13:
    the tail integrated (the lower one when t < |nc| after the reflection)
    carries the integration's relative error; the other, ln(1 - e^l), the
    same absolute error over its own size."""
    if t == 0:
        rel = 1e-14  # the normal tails (zlognrm)
    elif nc == 0:
        x = t * t / (df + t * t)
        sizes = abs(0.5 * math.log(x)) + abs(df / 2 * math.log1p(-x)) + lg(df / 2) + lg(df / 2 + 0.5)
        rel = 2e-14 + 16 * EPS * sizes
    else:
        tt, nn = (t, nc) if nc > 0 else (-t, -nc)
        left = tt < nn
        # The integrated tail in the problem as the routine sees it.
        f = lambda y: log_integrand(y, tt, df, nn, upper=not left)
        with mp.workdps(30):
            y = float(peak_of(f))
        # The sweeps stop at three contributions below eps/3 of the sum
        # and the passes at two estimates within eps: up to about 50 eps
        # stays behind.  Below df = 2 the integrand falls off towards
        # y = 0 only like y^(df/2) on the geometric grid, so the part the
        # sweep leaves there is up to 2/(h df) times its last contribution
        # (steps h down to about 1e-3): 1e-10.
        rel = (1e-10 if df < 2 else 5e-12) + integrand_sizes(tt, df, nn, y)
    small = min(float(lo), float(up))
    e = rel * small
    # Each logarithm also carries the rounding of its own value.
    return (e / max(float(lo), 1e-300) + 4 * EPS + 8 * EPS * abs(float(mp.log(lo))),
            e / max(float(up), 1e-300) + 4 * EPS + 8 * EPS * abs(float(mp.log(up))))


def tol_ld(t, df, nc):
    """The log density: the series (|nc| < 2) sums terms of the beta and
    gamma log densities (16 ulp of their sizes); the integration at 2e-15
    with the integrand's own rounding at its peak."""
    if t == 0:
        return 1e-14 + 16 * EPS * (nc * nc / 2 + lg((df + 1) / 2) + lg(df / 2))
    f = lambda y: log_dens_integrand(y, t, df, nc)
    with mp.workdps(30):
        y = float(peak_of(f))
    x = t * t / (df + t * t)
    ser = 16 * EPS * (abs(df / 2 * math.log1p(-x)) + abs(math.log(x)) * (nc * nc + 2) + lg(df / 2) + nc * nc)
    # The integration runs at most 7 passes: 1e-11 relative of the
    # integral.
    return 1e-11 + ser + integrand_sizes(t, df, nc, y, dens=True)


def one(case):
    t, df, nc = case
    b = branch(t, df, nc)
    if b == 0:
        lo = mp.ncdf(-nc)
        up = mp.ncdf(nc)
        mag = mp.mpf(0)
    elif b == 1:
        x = mp.mpf(t) ** 2 / (df + mp.mpf(t) ** 2)
        half = mp.betainc(mp.mpf(df) / 2, mp.mpf(0.5), 0, 1 - x, regularized=True) / 2
        lo, up = (half, 1 - half) if t < 0 else (1 - half, half)
        mag = mp.mpf(1)
    else:
        lo = quad_lower(t, df, nc)
        up = quad_lower(t, df, nc, upper=True)
        mag = lower_series(t, df, nc)[1] if b == 2 else mp.mpf(0)
    if not (lo > mp.mpf(10) ** -290 and up > mp.mpf(10) ** -290):
        return None
    ld = log_density(t, df, nc)
    tlp, tlq = tol_logs(t, df, nc, lo, up)
    return [t, df, nc, lo, mp.log(lo), mp.log(up), ld, tol_p(t, df, nc, lo, mag), tlp, tlq, tol_ld(t, df, nc)], b


if __name__ == '__main__':
    import multiprocessing

    out = ['// Generated by gen_tncdist.py: do not edit.',
           '// branch: 0 normal (t = 0), 1 beta (nc = 0), 2 series, 3 integration.',
           'struct TncCase {',
           '  double t, df, nc;',
           '  double p, lpl, lpr, ldens;',
           '  double tol_p, tol_lp, tol_lq, tol_ld;',
           '  int branch;',
           '};', '',
           'static const TncCase kTnc[] = {']
    # The series and the quadrature agree before anything is written.
    for t, df, nc in [(2.0, 3.0, 1.5), (-1.0, 10.0, -2.0), (5.0, 1.0, 19.0), (6.0, 50.0, -3.0)]:
        a, _ = lower_series(t, df, nc)
        b = quad_lower(t, df, nc)
        assert abs(a - b) < mp.mpf(10) ** -25, (t, df, nc, a, b)
    cases = [(t, df, nc) for df in [1.0, 3.0, 10.0, 50.0] for nc in [-25.0, -3.0, 0.0, 0.5, 3.0, 19.0, 25.0]
             for t in [-30.0, -5.0, -1.0, 0.0, 0.5, 2.0, 6.0, 30.0]]
    with multiprocessing.Pool(4) as pool:
        results = pool.map(one, cases)
    for r in results:
        if r is None:
            continue
        row, b = r
        out.append('    {' + ', '.join(lit(v) for v in row) + ', %d},' % b)
    out.append('};')
    out.append('')
    with open('ztncdist.inc', 'w') as f:
        f.write('\n'.join(out))
