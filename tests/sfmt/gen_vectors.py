#!/usr/bin/env python3
"""Writes numvectors.inc: reference values for the digit generators and the
fixed-notation output, computed with exact integers, fractions and decimals
(no floating-point arithmetic beyond reading the doubles' bits).  Run from
this directory:  python3 gen_vectors.py

  kFracCases   {bits, w, digits, zro}: the first w decimal digits of
               x - floor(x) (that difference is a double), truncated, and
               the position of the last non-zero one.
  kIntCases    {bits, digits}: the decimal digits of the integer part.
  kFixedCases  {bits, w, d, text}: the value rounded half up (as decimal
               text) to d decimals, right-aligned in w characters.
  kBestCases   {bits, w, text}: the value, whose shortest decimal text fits
               in w characters, right-aligned, trailing zeros dropped.
"""
import math
import random
import struct
from decimal import Decimal, ROUND_HALF_UP
from fractions import Fraction

rng = random.Random(20250307)


def bits_of(d):
    return struct.unpack('<Q', struct.pack('<d', d))[0]


def double_of(b):
    return struct.unpack('<d', struct.pack('<Q', b))[0]


def exact(b):
    """The exact value of the finite double with bits b."""
    return Fraction(double_of(b))


def fraction(b):
    """x - floor(x) computed in double arithmetic (exact for x >= 0; for a
    negative x the difference is rounded to a double), as an exact value."""
    x = double_of(b)
    return Fraction(x - math.floor(x))


def frac_digits(b, w):
    f = fraction(b)
    n = math.floor(f * 10 ** w)
    s = str(n).rjust(w, '0') if w > 0 else ''
    zro = 0
    for i, c in enumerate(s):
        if c != '0':
            zro = i + 1
    return s, zro


def random_double(lo_exp, hi_exp):
    """A random finite double with a binary exponent in [lo_exp, hi_exp]."""
    e = rng.randint(lo_exp, hi_exp)
    mant = rng.getrandbits(52)
    sign = rng.getrandbits(1)
    return (sign << 63) | ((e + 1023) << 52) | mant


def frac_cases():
    out = []
    fixed = [0.125, -1.25, 0.5, 0.1, 1 / 3, 2 / 3, 0.999999999999, 123.456, -0.001,
             2.0 ** -38, 2.0 ** -20 + 2.0 ** -60, 1e-10, 0.30000000000000004, 4503599627370495.5]
    for x in fixed:
        for w in (1, 5, 17, 30, 60):
            s, z = frac_digits(bits_of(x), w)
            out.append((bits_of(x), w, s, z))
    while len(out) < 3000:
        kind = rng.random()
        if kind < 0.5:
            b = random_double(-38, 52)   # fractions of every size down to 2^-38
        elif kind < 0.8:
            b = random_double(-10, 30)
        else:
            # few significant bits: short binary fractions
            k = rng.randint(1, 40)
            b = bits_of(rng.getrandbits(k) / 2.0 ** rng.randint(1, 40) * rng.choice((1, -1)))
        f = fraction(b)
        if f == 0 or f < Fraction(1, 2 ** 38):
            continue
        w = rng.randint(0, 60)
        s, z = frac_digits(b, w)
        out.append((b, w, s, z))
    return out


def int_cases():
    out = []
    fixed = [1.0, 9.0, 10.0, 1234567890123.0, 1234.99, 2.0 ** 53, 2.0 ** 63, 2.0 ** 64 - 2048,
             2.0 ** 64, 2.0 ** 64 + 4096, 1e20, 1e30, 2.0 ** 100, 2.0 ** 120 - 2.0 ** 67, 4095.0,
             4096.0, 16777216.0, 99999999999999999999.0]
    for x in fixed:
        out.append((bits_of(x), str(int(x))))
    while len(out) < 2000:
        b = random_double(0, 119)
        x = abs(double_of(b))
        out.append((bits_of(x), str(int(x))))
    return out


def dec_text(b):
    """Shortest decimal text of the double (what Python prints)."""
    return Decimal(repr(double_of(b)))


def fixed_cases():
    """Values given as short decimal texts, written with d decimals: the
    text rounded half up.  The nudge of the output core makes a half of the
    decimal text round up even where the double lies just below it."""
    out = []
    fixed = [('1234.5678', 8, 2), ('2.675', 5, 2), ('1.005', 4, 2), ('0.125', 4, 2),
             ('-2.5', 2, 0), ('0.045', 4, 2), ('999.995', 7, 2), ('-0.005', 5, 2),
             ('123456789.125', 13, 2), ('0.0001', 6, 4), ('1e-5', 7, 5)]
    for t, w, d in fixed:
        x = float(t)
        q = Decimal(t).quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_UP)
        out.append((bits_of(x), w, d, format(q, 'f').rjust(w)))
    while len(out) < 3000:
        digits = rng.randint(1, 12)
        n = rng.randint(0, 10 ** digits - 1)
        scale = rng.randint(0, 8)
        t = Decimal(n).scaleb(-scale) * rng.choice((1, -1))
        x = float(t)
        if x == 0:
            continue
        d = rng.randint(0, 9)
        q = Decimal(repr(x)).quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_UP)
        text = format(q, 'f')  # a negative value that rounds to 0 keeps its sign
        sig = len(text.replace('-', '').replace('.', '').lstrip('0'))
        if sig > 15 or len(text) > 32:
            continue
        w = rng.randint(len(text), min(32, len(text) + 4))
        out.append((bits_of(x), w, d, text.rjust(w)))
    return out


def best_cases():
    out = []
    while len(out) < 2000:
        digits = rng.randint(1, 10)
        n = rng.randint(1, 10 ** digits - 1)
        scale = rng.randint(0, 9)
        t = Decimal(n).scaleb(-scale) * rng.choice((1, -1))
        x = float(t)
        text = format(dec_text(bits_of(x)).normalize(), 'f')
        if text.startswith('0.') and len(text) > 7:
            continue          # below 0.00001 the best fit may go to E notation
        if text.startswith('-0.') and len(text) > 8:
            continue
        w = len(text) + rng.randint(0, 3)
        if w > 32:
            continue
        # A fraction needs room for two more positions than its digits,
        # or the best fit may round it to fewer.
        out.append((bits_of(x), w, text.rjust(w)))
    return out


def main():
    lines = ['// Generated by gen_vectors.py; do not edit.', '']
    lines.append('const FracCase kFracCases[] = {')
    for b, w, s, z in frac_cases():
        lines.append('    {0x%016XULL, %d, "%s", %d},' % (b, w, s, z))
    lines.append('};')
    lines.append('const IntCase kIntCases[] = {')
    for b, s in int_cases():
        lines.append('    {0x%016XULL, "%s"},' % (b, s))
    lines.append('};')
    lines.append('const FixedCase kFixedCases[] = {')
    for b, w, d, s in fixed_cases():
        lines.append('    {0x%016XULL, %d, %d, "%s"},' % (b, w, d, s))
    lines.append('};')
    lines.append('const BestCase kBestCases[] = {')
    for b, w, s in best_cases():
        lines.append('    {0x%016XULL, %d, "%s"},' % (b, w, s))
    lines.append('};')
    with open('numvectors.inc', 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
