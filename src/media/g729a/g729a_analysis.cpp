// G.729A encoder: input high-pass, LP analysis, LSP quantisation, weighted
// speech and open-loop pitch, once per frame on the current record.
//
// The arithmetic wraps as in the shared blocks; the few places that
// saturate or watch for overflow (autocorrelation energy, Chebyshev value,
// root interpolation, open-loop energy) are marked where they occur.
#include <cstring>

#include "media/g729a/g729a.h"
#include "media/g729a/g729a_blocks.h"
#include "media/g729a/g729a_encoder.h"
#include "media/g729a/g729a_ops.h"
#include "media/g729a/g729a_tables.h"

using namespace g729a_ops;

constinit thread_local bool g729a_reference_arithmetic = false;

int16_t g729a_shr16(int16_t v, int n)
{
    if (n < 0)
        return g729a_shl16(v, -n);
    if (n >= 15)
        return v < 0 ? -1 : 0;
    return int16_t(v >> n);
}

int16_t g729a_shl16(int16_t v, int n)
{
    if (n < 0)
        return g729a_shr16(v, -n);
    int32_t r = n > 15 ? (v == 0 ? 0 : (v > 0 ? 32768 : -32769)) : int32_t(v) * (1 << n);
    if (r > 32767 || r < -32768) {
        g729a_overflow = 1;
        return v > 0 ? 32767 : -32768;
    }
    return int16_t(r);
}

int32_t g729a_shr32(int32_t v, int n)
{
    if (n < 0) {
        for (int i = 0; i < -n; i++) {
            if (v > 0x3fffffff) {
                g729a_overflow = 1;
                return INT32_MAX;
            }
            if (v < -0x40000000) {
                g729a_overflow = 1;
                return INT32_MIN;
            }
            v = v * 2;
        }
        return v;
    }
    if (n > 30)
        return v < 0 ? -1 : 0;
    return v >> n;
}

namespace {

int32_t sat_l_mult(int16_t a, int16_t b)
{
    if (a == -32768 && b == -32768)
        return INT32_MAX;
    return int32_t(a) * b * 2;
}

// Product of two double-precision values.
int32_t mpy_32(int16_t hi1, int16_t lo1, int16_t hi2, int16_t lo2)
{
    int32_t t = l_mult(hi1, hi2);
    t = l_mac(t, mult(hi1, lo2), 1);
    return l_mac(t, mult(lo1, hi2), 1);
}

int32_t l_comp(int16_t hi, int16_t lo) { return add32(shl32(hi, 16), int32_t(lo) * 2); }

// t / alpha in Q31, t >= 0 and alpha normalised (hi/lo).
int32_t div_32(int32_t t, int16_t den_hi, int16_t den_lo)
{
    int16_t approx = div_s(0x3fff, den_hi);
    int32_t v = mpy_32_16(den_hi, den_lo, approx);
    v = sub32(INT32_MAX, v);
    int16_t hi, lo;
    l_extract(v, hi, lo);
    v = mpy_32_16(hi, lo, approx);
    l_extract(v, hi, lo);
    int16_t n_hi, n_lo;
    l_extract(t, n_hi, n_lo);
    return shl32(mpy_32(n_hi, n_lo, hi, lo), 2);
}

int32_t abs32(int32_t v) { return v < 0 ? int32_t(0u - uint32_t(v)) : v; }

}  // namespace

void g729a_preprocess(int16_t* samples, int count)
{
    g729a_state& s = *g729a_current;
    int16_t* m = s.highpass_memory;
    int16_t y2_hi = m[0], y2_lo = m[1], y1_hi = m[2], y1_lo = m[3], x0 = m[4], x1 = m[5];
    for (int i = 0; i < count; i++) {
        int16_t x2 = x1;
        x1 = x0;
        x0 = samples[i];
        int32_t t = mpy_32_16(y1_hi, y1_lo, g729a_a140[1]);
        t = add32(t, mpy_32_16(y2_hi, y2_lo, g729a_a140[2]));
        t = l_mac(t, x0, g729a_b140[0]);
        t = l_mac(t, x1, g729a_b140[1]);
        t = l_mac(t, x2, g729a_b140[2]);
        // Clipped like the reference: a loud input that wrapped here would
        // reach the analysis as a full-scale step of the opposite sign.
        t = g729a_shr32(t, -3);
        int64_t v = (int64_t(t) + 32768) >> 16;
        samples[i] = int16_t(v > 32767 ? 32767 : v);
        y2_hi = y1_hi;
        y2_lo = y1_lo;
        l_extract(t, y1_hi, y1_lo);
    }
    m[0] = y2_hi, m[1] = y2_lo, m[2] = y1_hi, m[3] = y1_lo, m[4] = x0, m[5] = x1;
}

void g729a_autocorrelation(const int16_t* window, int16_t* r_hi, int16_t* r_lo)
{
    int16_t y[240];
    for (int i = 0; i < 240; i++)
        y[i] = lo16((int32_t(window[i]) * g729a_hamwindow[i] + 16384) >> 15);
    int32_t sum;
    for (;;) {
        // Watched for overflow: a loud window is scaled down and summed again.
        sum = 1;
        bool overflow = false;
        for (int i = 0; i < 240 && !overflow; i++) {
            sum = l_mac(sum, y[i], y[i]);
            overflow = sum < 0;
        }
        if (!overflow)
            break;
        for (auto& v : y)
            v = int16_t(g729a_reference_arithmetic ? v >> 2 : v / 4);
    }
    int norm = norm_l(sum);
    l_extract(shl32(sum, norm), r_hi[0], r_lo[0]);
    for (int k = 1; k <= 10; k++) {
        sum = 0;
        for (int j = 0; j < 240 - k; j++)
            sum = l_mac(sum, y[j], y[j + k]);
        l_extract(shl32(sum, norm), r_hi[k], r_lo[k]);
    }
}

void g729a_lag_window(int16_t* r_hi, int16_t* r_lo)
{
    for (int k = 1; k <= 10; k++) {
        int32_t v = mpy_32(r_hi[k], r_lo[k], g729a_lag_h[k - 1], g729a_lag_l[k - 1]);
        l_extract(v, r_hi[k], r_lo[k]);
    }
}

void g729a_levinson(const int16_t* rh, const int16_t* rl, int16_t* a, int16_t* rc)
{
    g729a_state& s = *g729a_current;
    int16_t ah[11], al[11], anh[11], anl[11];
    int16_t kh, kl, hi, lo, alp_h, alp_l;

    int32_t t1 = l_comp(rh[1], rl[1]);
    int32_t t0 = div_32(abs32(t1), rh[0], rl[0]);
    if (t1 > 0)
        t0 = int32_t(0u - uint32_t(t0));
    l_extract(t0, kh, kl);
    rc[0] = kh;
    l_extract(t0 >> 4, ah[1], al[1]);
    t0 = abs32(mpy_32(kh, kl, kh, kl));
    t0 = sub32(INT32_MAX, t0);
    l_extract(t0, hi, lo);
    t0 = mpy_32(rh[0], rl[0], hi, lo);
    int alp_exp = norm_l(t0);
    l_extract(shl32(t0, alp_exp), alp_h, alp_l);

    for (int i = 2; i <= 10; i++) {
        t0 = 0;
        for (int j = 1; j < i; j++)
            t0 = add32(t0, mpy_32(rh[j], rl[j], ah[i - j], al[i - j]));
        t0 = shl32(t0, 4);
        t0 = add32(t0, l_comp(rh[i], rl[i]));
        int32_t t2 = div_32(abs32(t0), alp_h, alp_l);
        if (t0 > 0)
            t2 = int32_t(0u - uint32_t(t2));
        t2 = shl32s(t2, alp_exp);
        l_extract(t2, kh, kl);
        rc[i - 1] = kh;
        // An unstable filter keeps the last stable one.
        if ((kh < 0 ? -int32_t(kh) : kh) > 32750) {
            std::memcpy(a, s.last_lpc, 11 * sizeof(int16_t));
            rc[0] = s.last_reflection[0];
            rc[1] = s.last_reflection[1];
            return;
        }
        for (int j = 1; j < i; j++) {
            t0 = mpy_32(kh, kl, ah[i - j], al[i - j]);
            t0 = add32(t0, l_comp(ah[j], al[j]));
            l_extract(t0, anh[j], anl[j]);
        }
        l_extract(t2 >> 4, anh[i], anl[i]);
        t0 = abs32(mpy_32(kh, kl, kh, kl));
        t0 = sub32(INT32_MAX, t0);
        l_extract(t0, hi, lo);
        t0 = mpy_32(alp_h, alp_l, hi, lo);
        int j = norm_l(t0);
        l_extract(shl32(t0, j), alp_h, alp_l);
        alp_exp += j;
        for (j = 1; j <= i; j++) {
            ah[j] = anh[j];
            al[j] = anl[j];
        }
    }
    a[0] = 4096;
    for (int i = 1; i <= 10; i++) {
        a[i] = round16(shl32(l_comp(ah[i], al[i]), 1));
        s.last_lpc[i] = a[i];
    }
    s.last_reflection[0] = rc[0];
    s.last_reflection[1] = rc[1];
}

namespace {

// Chebyshev polynomial value of f at x, Q14.
int16_t chebyshev(int16_t x, const int16_t* f)
{
    int16_t b2_h = 256, b2_l = 0, b1_h, b1_l, b0_h, b0_l;
    int32_t t = l_mult(x, 512);
    t = l_mac(t, f[1], 4096);
    l_extract(t, b1_h, b1_l);
    for (int i = 2; i < 5; i++) {
        t = mpy_32_16(b1_h, b1_l, x);
        t = shl32(t, 1);
        t = l_mac(t, b2_h, -32768);
        t = l_msu(t, b2_l, 1);
        t = l_mac(t, f[i], 4096);
        l_extract(t, b0_h, b0_l);
        b2_l = b1_l;
        b2_h = b1_h;
        b1_l = b0_l;
        b1_h = b0_h;
    }
    t = mpy_32_16(b1_h, b1_l, x);
    t = l_mac(t, b2_h, -32768);
    t = l_msu(t, b2_l, 1);
    t = l_mac(t, f[5], 2048);
    // Q24 to Q30, saturating.
    return extract_h(g729a_shr32(t, -6));
}

}  // namespace

void g729a_lpc_to_lsp(const int16_t* a, const int16_t* fallback, int16_t* lsp)
{
    int16_t f1[6], f2[6];
    f1[0] = 2048;
    f2[0] = 2048;
    for (int i = 0; i < 5; i++) {
        int32_t t = l_mult(a[i + 1], 16384);
        t = l_mac(t, a[10 - i], 16384);
        f1[i + 1] = sub16(extract_h(t), f1[i]);
        t = l_mult(a[i + 1], 16384);
        t = l_msu(t, a[10 - i], 16384);
        f2[i + 1] = add16(extract_h(t), f2[i]);
    }
    int nf = 0;
    bool second = false;
    const int16_t* coef = f1;
    int16_t xlow = g729a_grid[0];
    int16_t ylow = chebyshev(xlow, coef);
    int j = 0;
    while (nf < 10 && j < 50) {
        j++;
        int16_t xhigh = xlow, yhigh = ylow;
        xlow = g729a_grid[j];
        ylow = chebyshev(xlow, coef);
        if (sat_l_mult(ylow, yhigh) > 0)
            continue;
        for (int i = 0; i < 2; i++) {
            int16_t xmid = add16(int16_t(xlow >> 1), int16_t(xhigh >> 1));
            int16_t ymid = chebyshev(xmid, coef);
            if (sat_l_mult(ylow, ymid) <= 0) {
                yhigh = ymid;
                xhigh = xmid;
            } else {
                ylow = ymid;
                xlow = xmid;
            }
        }
        int16_t x = sub16(xhigh, xlow);
        int16_t y = sub16(yhigh, ylow);
        int16_t xint;
        if (y == 0) {
            xint = xlow;
        } else {
            int16_t sign = y;
            y = lo16(y < 0 ? -int32_t(y) : y);
            int16_t e = norm_s(y);
            y = g729a_shl16(y, e);
            y = div_s(16383, y);
            int32_t t = sat_l_mult(x, y);
            t = g729a_shr32(t, 20 - e);
            y = lo16(t);
            if (sign < 0)
                y = lo16(-int32_t(y));
            t = sat_l_mult(ylow, y) >> 11;
            xint = sub16(xlow, lo16(t));
        }
        lsp[nf++] = xint;
        xlow = xint;
        second = !second;
        coef = second ? f2 : f1;
        ylow = chebyshev(xlow, coef);
    }
    if (nf < 10)
        std::memcpy(lsp, fallback, 10 * sizeof(int16_t));
}

void g729a_lsp_to_lsf(const int16_t* lsp, int16_t* lsf)
{
    int ind = 63;
    for (int i = 9; i >= 0; i--) {
        while (g729a_cos_table[ind] < lsp[i]) {
            ind--;
            if (ind <= 0)
                break;
        }
        int16_t offset = sub16(lsp[i], g729a_cos_table[ind]);
        int32_t t = l_mult(g729a_slope_acos[ind], offset);
        int16_t freq = add16(int16_t(ind << 9), lo16(t >> 12));
        lsf[i] = mult(freq, 25736);
    }
}

namespace {

void spacing_range(int16_t* buf, int16_t gap, int first, int last)
{
    for (int j = first; j <= last; j++) {
        int16_t tmp = int16_t(add16(sub16(buf[j - 1], buf[j]), gap) >> 1);
        if (tmp > 0) {
            buf[j - 1] = sub16(buf[j - 1], tmp);
            buf[j] = add16(buf[j], tmp);
        }
    }
}

void lsf_weights(const int16_t* lsf, int16_t* w)
{
    int16_t d[10];
    d[0] = sub16(lsf[1], 9221);
    for (int i = 1; i < 9; i++)
        d[i] = sub16(sub16(lsf[i + 1], lsf[i - 1]), 8192);
    d[9] = sub16(15485, lsf[8]);
    for (int i = 0; i < 10; i++) {
        if (d[i] > 0) {
            w[i] = 2048;
        } else {
            int16_t t = extract_h(shl32(l_mult(d[i], d[i]), 2));
            t = extract_h(shl32(l_mult(t, 20480), 2));
            w[i] = add16(t, 2048);
        }
    }
    w[4] = extract_h(shl32(l_mult(w[4], 19661), 1));
    w[5] = extract_h(shl32(l_mult(w[5], 19661), 1));
    int16_t top = 0;
    for (int i = 0; i < 10; i++)
        if (w[i] > top)
            top = w[i];
    int16_t sft = norm_s(top);
    for (int i = 0; i < 10; i++)
        w[i] = g729a_shl16(w[i], sft);
}

int second_stage(const int16_t* target, const int16_t* first, const int16_t* w, int from, int to)
{
    int16_t buf[10];
    for (int j = from; j < to; j++)
        buf[j] = sub16(target[j], first[j]);
    int index = 0;
    int32_t best = INT32_MAX;
    for (int k = 0; k < 32; k++) {
        int32_t dist = 0;
        for (int j = from; j < to; j++) {
            int16_t t = sub16(buf[j], g729a_lspcb2[k][j]);
            dist = l_mac(dist, mult(w[j], t), t);
        }
        if (dist < best) {
            best = dist;
            index = k;
        }
    }
    return index;
}

}  // namespace

void g729a_quantize_lsp(const int16_t* lsp, int16_t* lsp_q, int16_t* params)
{
    g729a_state& s = *g729a_current;
    int16_t lsf[10], w[10];
    g729a_lsp_to_lsf(lsp, lsf);
    lsf_weights(lsf, w);
    int cand[2], idx1[2], idx2[2];
    int32_t dist[2];
    for (int mode = 0; mode < 2; mode++) {
        int16_t target[10], buf[10];
        g729a_extract_lsf(lsf, g729a_fg[mode], g729a_fg_sum_inv[mode], s.lsf_history, target);
        int c = 0;
        int32_t best = INT32_MAX;
        for (int i = 0; i < 128; i++) {
            int32_t e = 0;
            for (int j = 0; j < 10; j++) {
                int16_t t = sub16(target[j], g729a_lspcb1[i][j]);
                e = l_mac(e, t, t);
            }
            if (e < best) {
                best = e;
                c = i;
            }
        }
        cand[mode] = c;
        idx1[mode] = second_stage(target, g729a_lspcb1[c], w, 0, 5);
        for (int j = 0; j < 5; j++)
            buf[j] = add16(g729a_lspcb1[c][j], g729a_lspcb2[idx1[mode]][j]);
        spacing_range(buf, 10, 1, 4);
        idx2[mode] = second_stage(target, g729a_lspcb1[c], w, 5, 10);
        for (int j = 5; j < 10; j++)
            buf[j] = add16(g729a_lspcb1[c][j], g729a_lspcb2[idx2[mode]][j]);
        spacing_range(buf, 10, 5, 9);
        spacing_range(buf, 5, 1, 9);
        int32_t d = 0;
        for (int j = 0; j < 10; j++) {
            int16_t t = mult(sub16(buf[j], target[j]), g729a_fg_sum[mode][j]);
            int16_t t2 = extract_h(shl32(l_mult(w[j], t), 4));
            d = l_mac(d, t2, t);
        }
        dist[mode] = d;
    }
    int mode = dist[1] < dist[0] ? 1 : 0;
    params[0] = int16_t(mode << 7 | cand[mode]);
    params[1] = int16_t(idx1[mode] << 5 | idx2[mode]);
    int16_t lsf_q[10];
    g729a_rebuild_lsf(cand[mode], idx1[mode], idx2[mode], g729a_fg[mode], g729a_fg_sum[mode], s.lsf_history,
                      lsf_q);
    g729a_lsf_to_lsp(lsf_q, lsp_q);
}

int16_t g729a_open_loop_pitch(const int16_t* signal)
{
    g729a_overflow = 0;
    int16_t scaled[223];
    int16_t* scal = scaled + 143;
    int32_t sum = 0;
    bool overflow = false;
    for (int i = -143; i < 80 && !overflow; i += 2) {
        sum = l_mac(sum, signal[i], signal[i]);
        overflow = sum < 0;
    }
    if (overflow) {
        g729a_overflow = 1;
        for (int i = -143; i < 80; i++)
            scal[i] = int16_t(signal[i] >> 3);
    } else if (sum < 1048576) {
        for (int i = -143; i < 80; i++)
            scal[i] = g729a_shl16(signal[i], 3);
    } else {
        for (int i = -143; i < 80; i++)
            scal[i] = signal[i];
    }
    auto corr = [&](int t) {
        int32_t c = 0;
        for (int j = 0; j < 80; j += 2)
            c = l_mac(c, scal[j], scal[j - t]);
        return c;
    };
    auto normalised = [&](int32_t max, int t) {
        int32_t e = 1;
        for (int j = 0; j < 80; j += 2)
            e = l_mac(e, scal[j - t], scal[j - t]);
        e = g729a_inv_sqrt(e);
        int16_t mh, ml, eh, el;
        l_extract(max, mh, ml);
        l_extract(e, eh, el);
        return lo16(mpy_32(mh, ml, eh, el));
    };
    int32_t max = INT32_MIN;
    int t1 = 20;
    for (int i = 20; i < 40; i++) {
        int32_t c = corr(i);
        if (c > max) {
            max = c;
            t1 = i;
        }
    }
    int16_t max1 = normalised(max, t1);
    max = INT32_MIN;
    int t2 = 40;
    for (int i = 40; i < 80; i++) {
        int32_t c = corr(i);
        if (c > max) {
            max = c;
            t2 = i;
        }
    }
    int16_t max2 = normalised(max, t2);
    max = INT32_MIN;
    int t3 = 80;
    for (int i = 80; i < 143; i += 2) {
        int32_t c = corr(i);
        if (c > max) {
            max = c;
            t3 = i;
        }
    }
    int centre = t3;
    int32_t c = corr(centre + 1);
    if (c > max) {
        max = c;
        t3 = centre + 1;
    }
    c = corr(centre - 1);
    if (c > max) {
        max = c;
        t3 = centre - 1;
    }
    int16_t max3 = normalised(max, t3);

    int i = 2 * t2 - t3;
    if ((i < 0 ? -i : i) < 5)
        max2 = add16(max2, int16_t(max3 >> 2));
    i += t2;
    if ((i < 0 ? -i : i) < 7)
        max2 = add16(max2, int16_t(max3 >> 2));
    i = 2 * t1 - t2;
    if ((i < 0 ? -i : i) < 5)
        max1 = add16(max1, mult(max2, 6554));
    i += t1;
    if ((i < 0 ? -i : i) < 7)
        max1 = add16(max1, mult(max2, 6554));
    if (max1 < max2) {
        max1 = max2;
        t1 = t2;
    }
    if (max1 < max3)
        t1 = t3;
    return int16_t(t1);
}

int16_t g729a_analyse_frame(int16_t* params, int16_t* aq, int16_t* ap)
{
    g729a_state& s = *g729a_current;
    int16_t r_hi[11], r_lo[11], a[11], rc[10], lsp[10], lsp_q[10];
    g729a_autocorrelation(s.lpc_window(), r_hi, r_lo);
    g729a_lag_window(r_hi, r_lo);
    g729a_levinson(r_hi, r_lo, a, rc);
    g729a_lpc_to_lsp(a, s.prev_lsp, lsp);
    g729a_quantize_lsp(lsp, lsp_q, params);
    g729a_interpolate_lpc(s.prev_lsp_q, lsp_q, aq);
    g729a_weight_lpc(aq, 24576, ap);
    g729a_weight_lpc(aq + 11, 24576, ap + 11);
    std::memcpy(s.prev_lsp, lsp, sizeof lsp);
    std::memcpy(s.prev_lsp_q, lsp_q, sizeof lsp_q);

    int16_t* speech = s.frame_speech();
    int16_t* exc = s.excitation();
    int16_t* wsp = s.weighted_speech();
    for (int sub = 0; sub < 2; sub++)
        g729a_residual(aq + 11 * sub, speech + 40 * sub, exc + 40 * sub, 40);
    for (int sub = 0; sub < 2; sub++) {
        const int16_t* w = ap + 11 * sub;
        int16_t ap1[11];
        ap1[0] = 4096;
        for (int i = 1; i <= 10; i++)
            ap1[i] = sub16(w[i], mult(w[i - 1], 22938));
        g729a_synthesis(ap1, exc + 40 * sub, wsp + 40 * sub, 40, s.weighting_memory, true);
    }
    return g729a_open_loop_pitch(wsp);
}
