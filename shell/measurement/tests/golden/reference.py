# SPDX-License-Identifier: GPL-3.0-or-later
"""Reference values of the spectral measurement rows, computed with numpy alone.

Nothing here shares a path with the product (one transform, windows applied in the frequency
domain, the frequency from two Hanning bins):
  - frequency: the four-parameter sine fit (IEEE 1057), then offset, fundamental and harmonics 2..5
    fitted jointly with the frequency (Gauss-Newton from the FFT peak);
  - THD, SNR, SINAD: IEEE 1241's windowed-FFT route with the windows applied in the time domain to the
    record less the fitted offset; and, as a second reference, IEEE 1241's least-squares route (the
    signal the fundamental's power, the distortion the counted harmonics', the noise the mean square
    of what no component explains). Both count the harmonics the product counts (the same rule
    decides: a harmonic whose aliased lobe meets the fundamental's or a band edge is left out). The two
    routes differ by the statistics of the windowed noise estimate, which `noise_spread_db` states;
  - a tone within 4 bins of 0 Hz or Nyquist (too near for the windows): THD, SNR, SINAD by the
    joint fit alone, of the harmonics a fit tells apart (fit_rule);
  - phase: both records fitted at their common frequency, phase of channel a minus channel b;
  - SFDR (both rows): the window definition, applied in the time domain with numpy's FFT.
"""
import numpy as np

BH7 = [0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
       0.01081174209837, 0.00077658482522, 0.00001388721735]
BH4 = [0.35875, 0.48829, 0.14128, 0.01168]
FLAT_TOP = [0.215578950, 0.416631580, 0.277263158, 0.083578947, 0.006947368]
DBM_REFERENCE_VOLTS = np.sqrt(0.05)  # 1 mW into 50 ohm


def window(a, n):
    """Periodic cosine-sum window divided by its coherent gain a0."""
    i = np.arange(n)
    w = np.zeros(n)
    for k, ak in enumerate(a):
        w += (-1) ** k * ak * np.cos(2 * np.pi * k * i / n)
    return w / a[0]


def enbw(a):
    return (a[0] ** 2 + sum(x * x for x in a[1:]) / 2) / a[0] ** 2


def sine_fit(x, c0, iterations=30):
    """Four-parameter fit x ~ A cos(2 pi c t / n) + B sin(...) + C; c in bins. Returns c, A, B, C."""
    n = len(x)
    t = np.arange(n)
    c = c0
    for _ in range(iterations):
        w = 2 * np.pi * c / n
        cs, sn = np.cos(w * t), np.sin(w * t)
        three = np.column_stack([cs, sn, np.ones(n)])
        a, b, _ = np.linalg.lstsq(three, x, rcond=None)[0]
        d = (-a * sn + b * cs) * t * 2 * np.pi / n  # derivative by c
        m = np.column_stack([cs, sn, np.ones(n), d])
        a, b, off, dc = np.linalg.lstsq(m, x, rcond=None)[0]
        c += dc
        if abs(dc) < 1e-12:
            break
    w = 2 * np.pi * c / n
    m = np.column_stack([np.cos(w * t), np.sin(w * t), np.ones(n)])
    a, b, off = np.linalg.lstsq(m, x, rcond=None)[0]
    return c, a, b, off


def fold(c, n):
    r = np.fmod(c, n)
    return n - r if r > n / 2 else r


def peak_bin(x):
    """A start for the fit: the highest bin of the Hanning spectrum of the record less its mean."""
    n = len(x)
    p = np.abs(np.fft.rfft((x - x.mean()) * window([0.5, 0.5], n))) ** 2
    last = (n - 1) // 2
    return 1 + int(np.argmax(p[1:last + 1]))


def tone(x, dt=2e-9, upper=False):
    """Fitted bin and frequency of the record's tone (no problem checks: cases are chosen so)."""
    n = len(x)
    c, a, b, off = sine_fit(x, float(peak_bin(x)))
    f = c / (n * dt)
    return c, (1 / dt - f if upper else f), a, b


def harmonic_rule(c, n, half):
    """Which of harmonics 2..5 count, by the product's documented rule."""
    out = {}
    for h in range(2, 6):
        ch = fold(h * c, n)
        if abs(ch - c) <= 2 * half:
            out[h] = "fundamental"
        elif ch <= half:
            out[h] = "dc"
        elif ch >= n / 2 - half:
            out[h] = "nyquist"
        else:
            out[h] = None
    return out


def choose_half(c, n):
    """The product's window for the figures: of the 7- and 4-term windows that fit the fundamental
    between 0 Hz and Nyquist, the one that counts more harmonics (the 7-term on a tie)."""
    best = None
    for half in (7, 4):
        if c >= half and c <= n / 2 - half:
            counted = sum(1 for r in harmonic_rule(c, n, half).values() if r is None)
            if best is None or counted > best[1]:
                best = (half, counted)
    return best[0] if best else None


def fit_rule(c, n):
    """The harmonics a fit tells apart at bin c: each a bin from 0 Hz, Nyquist, the fundamental and
    every harmonic kept before it. Returns {h: None (kept) or why it is left out}."""
    kept, out = [c], {}
    for h in range(2, 6):
        ch = fold(h * c, n)
        if ch < 1:
            out[h] = "dc"
        elif n / 2 - ch < 1:
            out[h] = "nyquist"
        elif any(abs(ch - k) < 1 for k in kept):
            out[h] = "fundamental"
        else:
            out[h] = None
            kept.append(ch)
    return out


def tone_columns(c, harmonics, n):
    """Offset, then cos and sin of each harmonic of bin c, as columns of a least-squares fit."""
    t = np.arange(n)
    cols = [np.ones(n)]
    for h in harmonics:
        w = 2 * np.pi * h * c / n
        cols += [np.cos(w * t), np.sin(w * t)]
    return np.column_stack(cols)


def fitted_quality(x, c0):
    """A tone a few cycles long: THD, SNR, SINAD by the joint fit of the harmonics fit_rule keeps."""
    n = len(x)
    t = np.arange(n)
    c = c0
    for _ in range(40):
        keep = [1] + [h for h, r in fit_rule(c, n).items() if r is None]
        m = tone_columns(c, keep, n)
        coef, *_ = np.linalg.lstsq(m, x, rcond=None)
        d = np.zeros(n)
        for i, h in enumerate(keep):
            w = 2 * np.pi * h * c / n
            d += (-coef[1 + 2 * i] * np.sin(w * t) + coef[2 + 2 * i] * np.cos(w * t)) * (2 * np.pi * h * t / n)
        step = np.linalg.lstsq(np.column_stack([m, d]), x - m @ coef, rcond=None)[0][-1]
        c += float(np.clip(step, -0.25, 0.25))
        if abs(step) < 1e-12:
            break
    keep = [1] + [h for h, r in fit_rule(c, n).items() if r is None]
    m = tone_columns(c, keep, n)
    coef, *_ = np.linalg.lstsq(m, x, rcond=None)
    pn = np.mean((x - m @ coef) ** 2)
    power = {h: (coef[1 + 2 * i] ** 2 + coef[2 + 2 * i] ** 2) / 2 for i, h in enumerate(keep)}
    ph = sum(v for h, v in power.items() if h > 1)
    return {"c": c, "thd": 10 * np.log10(ph / power[1]) if len(keep) > 1 and ph > 0 else None,
            "snr": 10 * np.log10(power[1] / pn), "sinad": 10 * np.log10(power[1] / (pn + ph)),
            "left_out": {h: r for h, r in fit_rule(c, n).items() if r}}


def harmonic_fit(x, c0, iterations=30):
    """Offset, fundamental and harmonics 2..5 fitted jointly, the frequency with them (Gauss-Newton):
    a harmonic next to the fundamental cannot pull the fundamental's frequency. Returns c, the
    columns' names and coefficients, and the residual."""
    n = len(x)
    t = np.arange(n)
    c = c0
    for it in range(iterations + 1):
        cols, names = [np.ones(n)], ["dc"]
        for h in range(1, 6):
            ch = fold(h * c, n)
            # A harmonic that folds onto the fundamental or DC is the same column: the fit takes it there.
            if h > 1 and (abs(ch - c) < 0.5 or ch < 0.5 or n / 2 - ch < 0.5):
                continue
            w = 2 * np.pi * h * c / n
            cols += [np.cos(w * t), np.sin(w * t)]
            names += [h, h]
        m = np.column_stack(cols)
        coef, *_ = np.linalg.lstsq(m, x, rcond=None)
        if it == iterations:
            break
        d = np.zeros(n)
        for i in range(1, len(names), 2):
            h = names[i]
            w = 2 * np.pi * h * c / n
            d += (-coef[i] * np.sin(w * t) + coef[i + 1] * np.cos(w * t)) * (2 * np.pi * h * t / n)
        step = np.linalg.lstsq(np.column_stack([m, d]), x - m @ coef, rcond=None)[0][-1]
        c += step
        if abs(step) < 1e-13:
            it = iterations - 1
    return c, names, coef, x - m @ coef


def least_squares_quality(x, c, half):
    """THD, SNR, SINAD by the joint least-squares fit (IEEE 1241's sine-fit route)."""
    n = len(x)
    rule = harmonic_rule(c, n, half)
    c, names, coef, resid = harmonic_fit(x, c)
    amp = {}
    for i, name in enumerate(names):
        if name != "dc":
            amp[name] = amp.get(name, 0.0) + coef[i] ** 2
    p1 = amp[1] / 2
    counted = [h for h in range(2, 6) if rule[h] is None and h in amp]
    ph = sum(amp[h] / 2 for h in counted)
    pn = np.mean(resid ** 2)
    return {"thd": 10 * np.log10(ph / p1) if counted and ph > 0 else None, "snr": 10 * np.log10(p1 / pn),
            "sinad": 10 * np.log10(p1 / (pn + ph))}, coef[0]


def quality(x, dt=2e-9):
    """THD, SNR, SINAD and both SFDRs by IEEE 1241's windowed-FFT route, each window applied in the
    time domain; beside them ("ls") THD, SNR, SINAD by the joint least-squares fit, and the statistical
    spread to expect between the two: the windowed noise comes from fewer degrees of freedom."""
    n = len(x)
    c, a, b, off = sine_fit(x, float(peak_bin(x)))
    c = harmonic_fit(x, c)[0]
    half = choose_half(c, n)
    rule = harmonic_rule(c, n, half)
    ls, offset = least_squares_quality(x, c, half)
    win = BH7 if half == 7 else BH4
    e = enbw(win)
    last = (n - 1) // 2
    p = (2 * np.abs(np.fft.rfft((x - offset) * window(win, n))) ** 2 / n ** 2)[:last + 1]
    j = np.arange(last + 1)
    inlobe = lambda cc: (np.abs(j - cc) <= half) & (j >= 1)
    fund = inlobe(c)
    excluded = fund.copy()
    excluded[:half + 1] = True
    for h in range(2, 6):
        excluded |= inlobe(fold(h * c, n))
    noise_bins = ~excluded
    noise_bins[0] = False
    nu = p[noise_bins].mean()
    p1 = (p[fund].sum() - np.count_nonzero(fund) * nu) / e
    counted = [h for h in range(2, 6) if rule[h] is None]
    hmask = np.zeros(last + 1, bool)
    for h in counted:
        hmask |= inlobe(fold(h * c, n))
    # THD from the harmonics' lobes as they are (noise included); SINAD from what stands above it
    raw = p[hmask].sum() / e
    ph = max(0.0, (p[hmask].sum() - np.count_nonzero(hmask) * nu) / e)
    pn = nu * (n / 2) / e
    res = {
        "thd": 10 * np.log10(raw / p1) if counted and raw > 0 else None,
        "snr": 10 * np.log10(p1 / pn),
        "sinad": 10 * np.log10(p1 / (pn + ph)),
        "ls": ls,
        # one standard deviation of the windowed noise estimate, in dB
        "noise_spread_db": 4.343 * np.sqrt(e / np.count_nonzero(noise_bins)),
    }
    res.update(sfdr(x - offset, c, half))
    res["left_out"] = {h: r for h, r in rule.items() if r}
    # THD is compared where the harmonics counted stand 20 dB above the noise in their lobes
    # (2 half + 1 bins of 2 pn / n each per harmonic).
    lobe_noise = len(counted) * (2 * half + 1) * 2 * pn / n
    res["thd_resolved"] = bool(counted) and ph >= 100 * lobe_noise
    return res


def sfdr(y, c, half):
    """y: the record less its offset (from the fit, so that the tone's own share of the plain mean
    stays in the tone)."""
    n = len(y)
    a = BH7 if half == 7 else BH4
    last = (n - 1) // 2
    p = (2 * np.abs(np.fft.rfft(y * window(a, n))) ** 2 / n ** 2)[:last + 1]
    j = np.arange(last + 1)
    inlobe = lambda cc: np.abs(j - cc) <= half
    fund = inlobe(c)
    fund[0] = True
    h23 = inlobe(fold(2 * c, n)) | inlobe(fold(3 * c, n))
    e = enbw(a)
    # the fundamental: its lobe less the noise in it (noise per bin from the bins with no tone)
    excluded = fund.copy()
    excluded[:half + 1] = True
    for h in range(2, 6):
        excluded |= inlobe(fold(h * c, n))
    nu = p[1:][~excluded[1:]].mean()
    p1 = (p[fund & (j >= 1)].sum() - np.count_nonzero(fund & (j >= 1)) * nu) / e
    out = {}
    for key, mask in (("sfdr-all", fund), ("sfdr", fund | h23)):
        allowed = ~mask
        allowed[:half + 1] = False  # the DC lobe holds what is left of the offset, not a spur
        s = int(np.argmax(np.where(allowed, p, -1.0)))
        near = (np.abs(j - s) <= 3) & allowed
        out[key] = 10 * np.log10(p1 / (p[near].sum() / e))
    return out


def phase_degrees(xa, xb):
    """Phase of record a against b at their common frequency, in (-180, 180]."""
    n = len(xa)
    ca = sine_fit(xa, float(peak_bin(xa)))[0]
    cb = sine_fit(xb, float(peak_bin(xb)))[0]
    c = (ca + cb) / 2
    t = np.arange(n)
    w = 2 * np.pi * c / n
    m = np.column_stack([np.cos(w * t), np.sin(w * t), np.ones(n)])
    (a1, b1, _), (a2, b2, _) = (np.linalg.lstsq(m, v, rcond=None)[0] for v in (xa, xb))
    # A cos + B sin = R cos(wt + phi) with phi = atan2(-B, A)
    d = np.degrees(np.arctan2(-b1, a1) - np.arctan2(-b2, a2))
    d = (d + 180) % 360 - 180
    return 180.0 if d == -180 else d


def band_dbm(x, centre, span, dt=2e-9, density=False, upper=False):
    """Band power of the flat-top spectrum, as the product's band rows define it (DC included)."""
    n = len(x)
    m = n // 2
    amp = np.abs(np.fft.rfft(x * window(FLAT_TOP, n)))[:m] / n
    amp[1:] *= np.sqrt(2)
    df = 1 / (n * dt)
    if upper:
        amp = amp[::-1]
        start = int((centre - span / 2 - 250e6) / df - 1)
    else:
        start = int((centre - span / 2) / df)
    count = int(span / df)
    mw = np.sum((amp[start:start + count] / DBM_REFERENCE_VOLTS) ** 2) / enbw(FLAT_TOP)
    return 10 * np.log10(mw / (count * df) if density else mw)
