#!/usr/bin/env python3
"""Writes fncstat.inc: random argument lists with missing values for the
descriptive statistics functions, and each function's value on them,
computed with exact rational arithmetic (square roots with mpmath at 50
digits) and rounded to the nearest double.

Each expected value carries the absolute error double-precision sums may
make on it: a few ulps per term of the magnitudes summed.

Needs python3-mpmath (generation only; the tests read the .inc).  Run from
this directory:  python3 gen_stats.py
"""
import random
import struct
from fractions import Fraction

import mpmath as mp

mp.mp.dps = 50
rng = random.Random(20240917)
EPS = 2.0 ** -53

MISSING = [0xFFFFFE0000000000, 0xFFFFFF0000000000, 0xFFFFFD0000000000, 0xFFFFE40000000000]
MAXN = 40


def bits_of(v):
    return struct.unpack('<Q', struct.pack('<d', v))[0]


def hexlit(b):
    return '0x%016XULL' % b


def lit(v):
    return repr(float(v))


def value():
    kind = rng.random()
    if kind < 0.5:
        return round(rng.uniform(-1000, 1000), rng.randint(0, 6))
    if kind < 0.8:
        return rng.uniform(-1, 1) * 10 ** rng.randint(-5, 5)
    return float(rng.randint(-20, 20))


def make_list(n, pmiss, offset=0.0):
    out = []
    for _ in range(n):
        if rng.random() < pmiss:
            out.append(rng.choice(MISSING))
        else:
            out.append(bits_of(value() + offset))
    return out


def dbl(b):
    return struct.unpack('<d', struct.pack('<Q', b))[0]


def present(lst):
    return [Fraction(dbl(b)) for b in lst if b >> 48 != 0xFFFF]


lists = []
for i in range(70):
    n = rng.randint(1, MAXN)
    lists.append(make_list(n, rng.choice([0.0, 0.1, 0.3, 0.6])))
# Large offsets: the shifted mean keeps the deviations exact.
for off in (1e8, -1e12, 1e15):
    for _ in range(3):
        lists.append([bits_of(off + float(rng.randint(-50, 50)) / 4) if rng.random() > 0.2
                      else rng.choice(MISSING) for _ in range(rng.randint(4, MAXN))])
lists.append([MISSING[0]] * 5)
lists.append([bits_of(3.5)] * 6)

rows = []  # (function, list, rc, want, tol)


def sqrt(q):
    """The square root of a fraction, as a fraction of 50 digits."""
    r = mp.sqrt(mp.mpf(q.numerator) / q.denominator)
    m, e = mp.frexp(r)
    return Fraction(int(mp.ldexp(m, 180))) * Fraction(2) ** (int(e) - 180)


for li, lst in enumerate(lists):
    xs = present(lst)
    c = len(xs)
    nmiss = len(lst) - c
    rows.append(('N', li, 0, c, 0))
    rows.append(('NMISS', li, 0, nmiss, 0))
    scale = max([abs(x) for x in xs], default=Fraction(0))
    tol_sum = float(64 * len(lst) * EPS * float(scale))
    if c == 0:
        for f in ('SUM', 'MEAN', 'CSS', 'USS', 'MAX', 'MIN', 'RANGE', 'FNONMISS'):
            rows.append((f, li, 1, 0, 0))
        for f in ('VAR', 'STD', 'STDERR', 'CV', 'SKEWNESS', 'KURTOSIS'):
            rows.append((f, li, 1, 0, 0))
        continue
    s = sum(xs)
    mean = s / c
    rows.append(('SUM', li, 0, s, tol_sum))
    rows.append(('MEAN', li, 0, mean, tol_sum))
    rows.append(('FNONMISS', li, 0, xs[0], 0))
    rows.append(('MAX', li, 0, max(xs), 0))
    rows.append(('MIN', li, 0, min(xs), 0))
    rows.append(('RANGE', li, 0, max(xs) - min(xs), 4 * EPS * float(scale)))
    uss = sum(x * x for x in xs)
    rows.append(('USS', li, 0, uss, 64 * len(lst) * EPS * float(uss)))
    devs = [x - mean for x in xs]
    css = sum(d * d for d in devs)
    dscale = max([abs(d) for d in devs])
    # Deviations carry the mean's rounding (about eps |mean|) and their own.
    derr = 8 * EPS * float(max(abs(mean), dscale)) + 8 * EPS * float(dscale)
    tol_css = 64 * len(lst) * EPS * float(css) + 4 * c * float(dscale) * derr
    rows.append(('CSS', li, 0, css, tol_css))
    if c < 2:
        for f in ('VAR', 'STD', 'STDERR', 'CV'):
            rows.append((f, li, 1, 0, 0))
    else:
        var = css / (c - 1)
        std = sqrt(var)
        rows.append(('VAR', li, 0, var, tol_css / (c - 1)))
        rel = tol_css / float(css) if css else 0.0
        rows.append(('STD', li, 0, std, (rel + 8 * EPS) * float(std)))
        rows.append(('STDERR', li, 0, sqrt(var / c), (rel + 8 * EPS) * float(sqrt(var / c))))
        if mean == 0:
            rows.append(('CV', li, 1, 0, 0))
        else:
            cv = std * 100 / mean
            mrel = tol_sum / abs(float(mean))
            rows.append(('CV', li, 0, cv, (rel + mrel + 8 * EPS) * abs(float(cv))))
    if c < 3:
        rows.append(('SKEWNESS', li, 1, 0, 0))
    elif css == 0:
        rows.append(('SKEWNESS', li, 256, 0, 0))
    else:
        sd = sqrt(css / (c - 1))
        z3 = sum((d / sd) ** 3 for d in devs)
        skew = z3 * c / (c - 1) / (c - 2)
        zmax = float(dscale / sd)
        tol = 64 * c * EPS * zmax ** 3 + 8 * c * zmax ** 2 * (derr / float(sd) + rel)
        rows.append(('SKEWNESS', li, 0, skew, tol))
    if c < 4:
        rows.append(('KURTOSIS', li, 1, 0, 0))
    elif css == 0:
        rows.append(('KURTOSIS', li, 256, 0, 0))
    else:
        v = css / (c - 1)
        z4 = sum((d * d / v) ** 2 for d in devs)
        kurt = (Fraction(c, c - 1) * Fraction(1 + c, c - 2) / (c - 3) * z4 -
                Fraction(c - 1, c - 2) * 3 * Fraction(c - 1, c - 3))
        zmax = float(dscale * dscale / v)
        tol = 64 * c * EPS * zmax ** 2 * c + 16 * c * zmax ** 2 * (derr / float(dscale) + rel)
        rows.append(('KURTOSIS', li, 0, kurt, tol))

# Derivative statistics over (d, x) pairs; pairs with x missing are skipped.
pair_lists = []
for i in range(40):
    npairs = rng.randint(1, MAXN // 2)
    lst = []
    for _ in range(npairs):
        xb = rng.choice(MISSING) if rng.random() < 0.25 else bits_of(value())
        db = bits_of(value())
        lst += [db, xb]
    if rng.random() < 0.3:
        lst.append(bits_of(99.0))  # a trailing odd argument is ignored
    pair_lists.append(lst)
drows = []
for li, lst in enumerate(pair_lists):
    pairs = [(Fraction(dbl(lst[2 * j])), Fraction(dbl(lst[2 * j + 1])))
             for j in range(len(lst) // 2) if lst[2 * j + 1] >> 48 != 0xFFFF]
    c = len(pairs)
    if c == 0:
        for f in ('DSUM', 'DMEAN', 'DMAX', 'DMIN', 'DRANGE', 'DUSS', 'DCSS', 'DVAR', 'DSTD', 'DSTDERR'):
            drows.append((f, li, 1, 0, 0))
        continue
    ds = [d for d, _ in pairs]
    xs = [x for _, x in pairs]
    dscale = float(max(abs(d) for d in ds))
    xscale = float(max(abs(x) for x in xs))
    sd = sum(ds)
    drows.append(('DSUM', li, 0, sd, 64 * c * EPS * dscale))
    drows.append(('DMEAN', li, 0, sd / c, 64 * EPS * dscale))
    imax = max(range(c), key=lambda i: (xs[i], -i))
    imin = min(range(c), key=lambda i: (xs[i], i))
    drows.append(('DMAX', li, 0, ds[imax], 0))
    drows.append(('DMIN', li, 0, ds[imin], 0))
    drows.append(('DRANGE', li, 0, ds[imax] - ds[imin], 4 * EPS * dscale))
    duss = 2 * sum(d * x for d, x in pairs)
    big = 64 * c * EPS * dscale * xscale
    drows.append(('DUSS', li, 0, duss, big))
    mean = sum(xs) / c
    dcss = 2 * sum(d * (x - mean) for d, x in pairs)
    drows.append(('DCSS', li, 0, dcss, 4 * big))
    if c < 2:
        for f in ('DVAR', 'DSTD', 'DSTDERR'):
            drows.append((f, li, 1, 0, 0))
        continue
    css = sum((x - mean) ** 2 for x in xs)
    drows.append(('DVAR', li, 0, dcss / (c - 1), 4 * big / (c - 1)))
    if css == 0:
        drows.append(('DSTD', li, 2, 0, 0))
        drows.append(('DSTDERR', li, 2, 0, 0))
        continue
    std = sqrt(css / (c - 1))
    # The standard deviation comes from the raw sums: sum x^2 - (sum x)^2 / c.
    srel = 64 * c * EPS * xscale * xscale / float(css)
    dstd = dcss / (c - 1) / 2 / std
    t = (4 * big / (c - 1) / 2 / float(std)) + srel * abs(float(dstd))
    drows.append(('DSTD', li, 0, dstd, t))
    drows.append(('DSTDERR', li, 0, dstd / sqrt(Fraction(c)), t / float(sqrt(Fraction(c))) * 1.01))

out = ['// Generated by gen_stats.py: do not edit.',
       'struct StatList { int n; uint64_t bits[%d]; };' % (MAXN + 1),
       'struct StatRef { const char* fn; int list; int rc; double want; double tol; };', '']


def emit_lists(name, ls):
    out.append('static const StatList %s[] = {' % name)
    for lst in ls:
        words = [hexlit(b) for b in lst]
        lines = [', '.join(words[i:i + 4]) for i in range(0, len(words), 4)]
        out.append('    {%d, {%s}},' % (len(lst), ',\n          '.join(lines)))
    out.append('};')
    out.append('')


def emit_refs(name, rs):
    out.append('static const StatRef %s[] = {' % name)
    for f, li, rc, want, tol in rs:
        out.append('    {"%s", %d, %d, %s, %s},' % (f, li, rc, lit(want), lit(tol)))
    out.append('};')
    out.append('')


emit_lists('kLists', lists)
emit_refs('kStatRefs', rows)
emit_lists('kPairLists', pair_lists)
emit_refs('kPairRefs', drows)

# ORDINAL: the values of each list in ascending order, missing values
# lowest ("._", then ".", then ".A" up to ".Z").
def order_key(b):
    if b >> 48 == 0xFFFF:
        return (0, 0xFF - ((b >> 40) & 0xFF), 0)
    return (1, 0, dbl(b))


out.append('// Each list of kLists sorted for ORDINAL (missing values lowest).')
emit_lists('kSorted', [sorted(lst, key=order_key) for lst in lists])

with open('fncstat.inc', 'w') as f:
    f.write('\n'.join(out))
