#!/usr/bin/env python3
"""Reference tables for the filter designer tests.

Computes, with 40-digit arithmetic and an algorithm of its own, the z-plane
poles, zeros and normalised magnitude response of a set of designs, and
writes them as a C++ table that tests/filters/ReferenceTest.cpp includes.

    python3 tests/filters/reference/make_reference.py > tests/filters/reference/ReferenceTables.inc

Needs mpmath only. CI does not run this script; rerun it by hand after
changing the list of designs below and commit its output.

Method (deliberately not the designers' own):
  * Butterworth poles in closed form, e^(j pi (2k + n - 1) / (2n)).
  * Chebyshev poles in closed form, -sinh(y) sin(t_k) + j cosh(y) cos(t_k).
  * Bessel poles as roots of the exact reverse Bessel polynomial (integer
    coefficients, mpmath.polyroots); unit group delay as they stand, and
    normalised to -3 dB at 1 rad/s by a root search of |H(j w)|^2 = 1/2.
  * Analogue low-/high-/band-pass/band-stop transformation with prewarped
    edges tan(pi f / fs), then the bilinear transformation z = (1 + s) / (1 - s).
  * Gain: |H| = 1 at the designer's reference frequency (DC for low-pass and
    band-stop, Nyquist for high-pass; for band-pass the arithmetic centre
    pi (alpha1 + alpha2) with the direct-form designer and the warped
    geometric centre 2 atan(sqrt(tan(l / 2) tan(u / 2))) with the cascade one).
"""

import mpmath as mp

mp.mp.dps = 40

# Frequencies (fractions of the sample rate) at which the magnitude is listed.
RESPONSE_FRACTIONS = [0.0, 0.02, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5]


def butterworth(n):
    return [mp.exp(1j * mp.pi * (2 * k + n - 1) / (2 * n)) for k in range(1, n + 1)]


def chebyshev(n, ripple_db):
    eps = mp.sqrt(mp.power(10, -mp.mpf(ripple_db) / 10) - 1)
    y = mp.asinh(1 / eps) / n
    poles = []
    for k in range(1, n + 1):
        t = (2 * k - 1) * mp.pi / (2 * n)
        poles.append(mp.mpc(-mp.sinh(y) * mp.sin(t), mp.cosh(y) * mp.cos(t)))
    return poles


def bessel_unit_delay(n):
    # Reverse Bessel polynomial, highest power first for polyroots.
    coeffs = [mp.factorial(2 * n - k) / (mp.factorial(n - k) * mp.factorial(k) * 2 ** (n - k))
              for k in range(n + 1)]
    return list(mp.polyroots(list(reversed(coeffs)), maxsteps=200, extraprec=200))


def minus_3db_frequency(poles):
    def mag2(w):
        h = mp.mpf(1)
        for p in poles:
            h *= p / (1j * w - p)
        return abs(h) ** 2 - mp.mpf(1) / 2
    return mp.findroot(mag2, (mp.mpf('0.5'), mp.mpf(5)), solver='anderson')


def bessel_3db(n):
    poles = bessel_unit_delay(n)
    w = minus_3db_frequency(poles)
    return [p / w for p in poles]


def prototype(family, n, ripple):
    if family == 'Butterworth':
        return butterworth(n)
    if family == 'Chebyshev':
        return chebyshev(n, ripple)
    if family == 'Bessel3dB':
        return bessel_3db(n)
    return bessel_unit_delay(n)  # BesselConstDelay, BesselLegacy


def warp(fraction):
    return mp.tan(mp.pi * fraction)


def analogue_design(proto, band, f1, f2):
    """Analogue poles and zeros (None = at infinity) for edges f1, f2 (fractions)."""
    poles, zeros = [], []
    n = len(proto)
    if band == 'Lp':
        wc = warp(f1)
        poles = [wc * p for p in proto]
        zeros = [None] * n
    elif band == 'Hp':
        wc = warp(f1)
        poles = [wc / p for p in proto]
        zeros = [mp.mpc(0)] * n
    else:
        w1, w2 = warp(f1), warp(f2)
        w0sq, bw = w1 * w2, w2 - w1
        for p in proto:
            q = bw * p if band == 'Bp' else bw / p
            root = mp.sqrt(q * q - 4 * w0sq)
            poles += [(q + root) / 2, (q - root) / 2]
        if band == 'Bp':
            zeros = [mp.mpc(0)] * n + [None] * n
        else:
            zeros = [1j * mp.sqrt(w0sq)] * n + [-1j * mp.sqrt(w0sq)] * n
    return poles, zeros


def bilinear(s):
    return mp.mpc(-1) if s is None else (1 + s) / (1 - s)


def response(zpoles, zzeros, w):
    z = mp.exp(1j * w)
    h = mp.mpc(1)
    for q in zzeros:
        h *= z - q
    for p in zpoles:
        h /= z - p
    return h


def design(d):
    fs = mp.mpf(d['fs'])
    n = d['order']
    proto = prototype(d['family'], n, d.get('ripple', 0))
    band = d['band']
    if d['designer'] == 'Biquad' and band == 'Bp':
        centre, width = mp.mpf(d['f1']) / fs, mp.mpf(d['f2']) / fs
        lower = 2 * mp.pi * centre - mp.pi * width
        upper = lower + 2 * mp.pi * width
        f1, f2 = lower / (2 * mp.pi), upper / (2 * mp.pi)
        ref = 2 * mp.atan(mp.sqrt(mp.tan(lower / 2) * mp.tan(upper / 2)))
    else:
        f1 = mp.mpf(d['f1']) / fs
        f2 = mp.mpf(d['f2']) / fs if band in ('Bp', 'Bs') else f1
        if d['family'] == 'BesselLegacy':
            factor = minus_3db_frequency(proto)
            f1 = f1 / factor if band == 'Lp' else f1 * factor
        ref = {'Lp': 0, 'Bs': 0, 'Hp': mp.pi, 'Bp': mp.pi * (f1 + f2)}[band]
    spoles, szeros = analogue_design(proto, band, f1, f2)
    zpoles = [bilinear(p) for p in spoles]
    zzeros = [bilinear(q) for q in szeros]
    gain = 1 / abs(response(zpoles, zzeros, mp.mpf(ref)))
    mags = [gain * abs(response(zpoles, zzeros, 2 * mp.pi * mp.mpf(f))) for f in RESPONSE_FRACTIONS]
    return zpoles, zzeros, mags


DESIGNS = []


def add(designer, family, band, orders, fs, f1, f2=0.0, ripple=0.0):
    for n in orders:
        DESIGNS.append(dict(designer=designer, family=family, band=band, order=n, fs=fs,
                            f1=f1, f2=f2, ripple=ripple))


# The cascade designer (low- and high-pass rows also hold for the direct-form
# designer's "Bu" and "Be" designs at alpha = f1 / fs).
add('Biquad', 'Butterworth', 'Lp', [1, 2, 3, 4, 5, 8, 10], 1000.0, 100.0)
add('Biquad', 'Butterworth', 'Lp', [4], 20000.0, 7500.0)
add('Biquad', 'Butterworth', 'Hp', [1, 2, 3, 6, 10], 1000.0, 50.0)
add('Biquad', 'Butterworth', 'Hp', [4], 25000.0, 300.0)
add('Biquad', 'Bessel3dB', 'Lp', [1, 2, 3, 4, 7, 10], 1000.0, 100.0)
add('Biquad', 'Bessel3dB', 'Hp', [2, 5, 10], 1000.0, 150.0)
add('Biquad', 'BesselConstDelay', 'Lp', [2, 5], 1000.0, 50.0)
add('Biquad', 'BesselConstDelay', 'Hp', [3], 1000.0, 20.0)
add('Biquad', 'BesselLegacy', 'Lp', [4], 1000.0, 200.0)
add('Biquad', 'BesselLegacy', 'Hp', [3], 1000.0, 40.0)
add('Biquad', 'Butterworth', 'Bp', [1, 2, 4], 1000.0, 150.0, 60.0)
add('Biquad', 'Bessel3dB', 'Bp', [2, 3], 2000.0, 400.0, 200.0)
add('Biquad', 'BesselConstDelay', 'Bp', [2], 1000.0, 250.0, 100.0)
# The direct-form designer's own families and bands.
add('Mkfilter', 'Chebyshev', 'Lp', [2, 5], 1000.0, 100.0, ripple=-0.5)
add('Mkfilter', 'Chebyshev', 'Hp', [4], 1000.0, 200.0, ripple=-1.0)
add('Mkfilter', 'Butterworth', 'Bp', [2, 3], 1000.0, 100.0, 200.0)
add('Mkfilter', 'Butterworth', 'Bs', [2], 1000.0, 100.0, 200.0)
add('Mkfilter', 'Bessel3dB', 'Bp', [3], 1000.0, 50.0, 120.0)
add('Mkfilter', 'Bessel3dB', 'Bs', [2], 1000.0, 150.0, 250.0)
add('Mkfilter', 'Chebyshev', 'Bp', [2], 1000.0, 100.0, 150.0, ripple=-2.0)


def num(x):
    x = mp.mpf(x)
    if abs(x) < mp.mpf('1e-30'):  # rounding noise of exact zeros
        x = mp.mpf(0)
    return mp.nstr(x, 17, min_fixed=-4, max_fixed=6, strip_zeros=False)


def cplx(c):
    c = mp.mpc(c)
    return '{%s, %s}' % (num(c.real), num(c.imag))


def main():
    print('// Generated by tests/filters/reference/make_reference.py; do not edit.')
    print('// Regenerate: python3 tests/filters/reference/make_reference.py '
          '> tests/filters/reference/ReferenceTables.inc')
    print('inline constexpr double kResponseFractions[%d] = {%s};'
          % (len(RESPONSE_FRACTIONS), ', '.join(num(f) for f in RESPONSE_FRACTIONS)))
    print('inline constexpr ReferenceDesign kReferenceDesigns[] = {')
    for d in DESIGNS:
        poles, zeros, mags = design(d)
        print('    {Designer::%s, "%s", "%s", %d, %s, %s, %s, %s,' % (
            d['designer'], d['family'], d['band'], d['order'], num(d['fs']), num(d['f1']),
            num(d['f2']), num(d['ripple'])))
        print('     %d, {%s},' % (len(poles), ', '.join(cplx(p) for p in poles)))
        print('     %d, {%s},' % (len(zeros), ', '.join(cplx(q) for q in zeros)))
        print('     {%s}},' % ', '.join(num(m) for m in mags))
    print('};')


if __name__ == '__main__':
    main()
