// G.729A encoder: per-subframe excitation search (closed-loop pitch,
// algebraic codebook, gain quantiser), taming of the pitch gain and the
// frame driver, on the current record.
#include <cstring>

#include "media/g729a/g729a.h"
#include "media/g729a/g729a_blocks.h"
#include "media/g729a/g729a_encoder.h"
#include "media/g729a/g729a_ops.h"
#include "media/g729a/g729a_tables.h"

using namespace g729a_ops;

namespace {

int32_t abs32(int32_t v) { return v < 0 ? int32_t(0u - uint32_t(v)) : v; }

// A normalised energy or correlation rounded to 16 bits: a value within
// half a step of the top stays 32767 instead of turning negative.
int16_t round_normalised(int32_t v)
{
    int64_t r = (int64_t(v) + 32768) >> 16;
    return int16_t(r > 32767 ? 32767 : r);
}
int abs_i(int v) { return v < 0 ? -v : v; }

void target_correlation(const int16_t* h, const int16_t* x, int16_t* d)
{
    int32_t y[40];
    int32_t max = 0;
    for (int i = 0; i < 40; i++) {
        int32_t s = 0;
        for (int j = i; j < 40; j++)
            s = l_mac(s, x[j], h[j - i]);
        y[i] = s;
        int32_t a = abs32(s);
        if (a > max)
            max = a;
    }
    int k = norm_l(max);
    if (k > 16)
        k = 16;
    k = 18 - k;
    for (int i = 0; i < 40; i++)
        d[i] = lo16(y[i] >> k);
}

int32_t dot(const int16_t* a, const int16_t* b)
{
    int32_t s = 0;
    for (int i = 0; i < 40; i++)
        s = l_mac(s, a[i], b[i]);
    return s;
}

int closed_loop_pitch(int16_t* exc, const int16_t* x, const int16_t* h, int t0_min, int t0_max, int subframe,
                      int& fraction)
{
    int16_t d[40], saved[40];
    target_correlation(h, x, d);
    int32_t max = INT32_MIN;
    int t0 = t0_min;
    for (int t = t0_min; t <= t0_max; t++) {
        int32_t c = dot(d, exc - t);
        if (c > max) {
            max = c;
            t0 = t;
        }
    }
    g729a_adaptive_vector(exc, t0, 0, 40);
    max = dot(d, exc);
    fraction = 0;
    if (subframe == 0 && t0 > 84)
        return t0;
    std::memcpy(saved, exc, sizeof saved);
    g729a_adaptive_vector(exc, t0, -1, 40);
    int32_t c = dot(d, exc);
    if (c > max) {
        max = c;
        fraction = -1;
        std::memcpy(saved, exc, sizeof saved);
    }
    g729a_adaptive_vector(exc, t0, 1, 40);
    c = dot(d, exc);
    if (c > max)
        fraction = 1;
    else
        std::memcpy(exc, saved, sizeof saved);
    return t0;
}

int16_t encode_lag(int t0, int fraction, int& t0_min, int& t0_max, int subframe)
{
    if (subframe != 0)
        return int16_t(3 * (t0 - t0_min) + 2 + fraction);
    int16_t index = int16_t(t0 <= 85 ? 3 * t0 - 58 + fraction : t0 + 112);
    t0_min = t0 - 5;
    if (t0_min < 20)
        t0_min = 20;
    t0_max = t0_min + 9;
    if (t0_max > 143) {
        t0_max = 143;
        t0_min = 134;
    }
    return index;
}

// Sums whose overflow the reference detects: saturating, flag set.
int32_t sat_mac(int32_t s, int16_t a, int16_t b)
{
    int64_t v = int64_t(s) + 2 * int64_t(a) * b;
    if (v > INT32_MAX) {
        g729a_overflow = 1;
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        g729a_overflow = 1;
        return INT32_MIN;
    }
    return int32_t(v);
}

int16_t pitch_gain(const int16_t* x, const int16_t* y1, int16_t* g)
{
    int16_t scaled[40];
    for (int i = 0; i < 40; i++)
        scaled[i] = int16_t(y1[i] >> 2);
    int64_t e64 = 1;
    bool overflow = false;
    for (int i = 0; i < 40; i++) {
        e64 += 2 * int32_t(y1[i]) * y1[i];
        if (e64 > INT32_MAX)
            overflow = true;
    }
    int16_t yy, exp_yy;
    if (!overflow) {
        int32_t e = int32_t(e64);
        exp_yy = norm_l(e);
        yy = round_normalised(shl32(e, exp_yy));
    } else {
        int32_t e = 1;
        for (int i = 0; i < 40; i++)
            e = l_mac(e, scaled[i], scaled[i]);
        exp_yy = norm_l(e);
        yy = round_normalised(shl32(e, exp_yy));
        exp_yy = int16_t(exp_yy - 4);
    }
    g729a_overflow = 0;
    int32_t c = 0;
    for (int i = 0; i < 40; i++)
        c = sat_mac(c, x[i], y1[i]);
    int16_t xy, exp_xy;
    if (!g729a_overflow) {
        exp_xy = norm_l(c);
        xy = round_normalised(shl32(c, exp_xy));
    } else {
        c = 0;
        for (int i = 0; i < 40; i++)
            c = l_mac(c, x[i], scaled[i]);
        exp_xy = norm_l(c);
        xy = round_normalised(shl32(c, exp_xy));
        exp_xy = int16_t(exp_xy - 2);
    }
    g[0] = yy;
    g[1] = int16_t(15 - exp_yy);
    g[2] = xy;
    g[3] = int16_t(15 - exp_xy);
    if (xy <= 0) {
        g[3] = -15;
        return 0;
    }
    xy = int16_t(xy >> 1);
    int16_t gain = div_s(xy, yy);
    gain = g729a_shr16(gain, exp_xy - exp_yy);
    return gain > 19661 ? 19661 : gain;
}

bool taming_test(int t0, int fraction)
{
    const int32_t* err = g729a_current->excitation_error;
    int t1 = fraction > 0 ? t0 + 1 : t0;
    int i = t1 - 50;
    if (i < 0)
        i = 0;
    int zone1 = g729a_tab_zone[i];
    int zone2 = g729a_tab_zone[t1 + 8];
    int32_t worst = -1;
    for (i = zone2; i >= zone1; i--)
        if (err[i] > worst)
            worst = err[i];
    return worst > 983040000;
}

int32_t taming_step(int32_t e, int16_t gp)
{
    int16_t hi, lo;
    l_extract(e, hi, lo);
    int32_t t = shl32(mpy_32_16(hi, lo, gp), 1);
    return add32(16384, t);
}

void taming_update(int16_t gp, int t0)
{
    int32_t* err = g729a_current->excitation_error;
    int32_t worst = -1;
    int n = t0 - 40;
    if (n < 0) {
        int32_t t = taming_step(err[0], gp);
        if (t > worst)
            worst = t;
        t = taming_step(t, gp);
        if (t > worst)
            worst = t;
    } else {
        int zone1 = g729a_tab_zone[n];
        int zone2 = g729a_tab_zone[t0 - 1];
        for (int i = zone1; i <= zone2; i++) {
            int32_t t = taming_step(err[i], gp);
            if (t > worst)
                worst = t;
        }
    }
    for (int i = 3; i >= 1; i--)
        err[i] = err[i - 1];
    err[0] = worst;
}

// Correlations of the scaled impulse response between the positions of
// two tracks: rr[a][b] for the a-th position of the first track and the
// b-th of the second.
struct codebook_matrix {
    int16_t diag[5][8];
    int16_t r01[8][8], r02[8][8], r03[8][8], r04[8][8];
    int16_t r12[8][8], r13[8][8], r14[8][8];
    int16_t r23[8][8], r24[8][8];
};

// Partial sums of the autocorrelation of h: sums[lag][m] is twice the sum
// of h[n] h[n + lag] for n = 0..m. Entry (p, q) of the matrix is the high
// half of sums[|p - q|][39 - max(p, q)]: one pass of about 820 products.
struct partial_sums {
    int32_t v[40][40];
};

void fill_partial_sums(const int16_t* h, partial_sums& ps)
{
    for (int lag = 0; lag < 40; lag++) {
        int32_t s = 0;
        for (int m = 0; m + lag < 40; m++) {
            s = l_mac(s, h[m], h[m + lag]);
            ps.v[lag][m] = s;
        }
    }
}

int16_t cross(const partial_sums& ps, int p, int q)
{
    int lag = abs_i(p - q);
    int top = p > q ? p : q;
    return extract_h(ps.v[lag][39 - top]);
}

void build_matrix(const int16_t* hs, codebook_matrix& m)
{
    int16_t h[40];
    int32_t e = 0;
    for (int i = 0; i < 40; i++)
        e = l_mac(e, hs[i], hs[i]);
    if (extract_h(e) > 32000) {
        for (int i = 0; i < 40; i++)
            h[i] = int16_t(hs[i] >> 1);
    } else {
        int k = norm_l(e) >> 1;
        for (int i = 0; i < 40; i++)
            h[i] = lo16(int32_t(hs[i]) * (1 << k));
    }
    partial_sums ps;
    fill_partial_sums(h, ps);
    for (int t = 0; t < 5; t++)
        for (int a = 0; a < 8; a++)
            m.diag[t][a] = cross(ps, 5 * a + t, 5 * a + t);
    struct {
        int16_t (*r)[8];
        int t1, t2;
    } blocks[] = {{m.r01, 0, 1}, {m.r02, 0, 2}, {m.r03, 0, 3}, {m.r04, 0, 4}, {m.r12, 1, 2},
                  {m.r13, 1, 3}, {m.r14, 1, 4}, {m.r23, 2, 3}, {m.r24, 2, 4}};
    for (auto& b : blocks)
        for (int a = 0; a < 8; a++)
            for (int c = 0; c < 8; c++)
                b.r[a][c] = cross(ps, 5 * a + b.t1, 5 * c + b.t2);
}

// Whether (sq2, alp2) beats (sq, alp): sq2 / alp2 > sq / alp.
bool better(int16_t sq2, int16_t alp2, int16_t sq, int16_t alp)
{
    return l_msu(l_mult(alp, sq2), sq, alp2) > 0;
}

int16_t fixed_codebook(const int16_t* x2, int16_t* h, int t0, int16_t sharpening, int16_t* code, int16_t* y2,
                       int16_t& sign_code)
{
    int16_t sh = lo16(int32_t(sharpening) * 2);
    if (t0 < 40)
        for (int i = t0; i < 40; i++)
            h[i] = add16(h[i], mult(h[i - t0], sh));
    codebook_matrix m;
    build_matrix(h, m);
    int16_t dn[40];
    target_correlation(h, x2, dn);
    bool positive[40];
    for (int i = 0; i < 40; i++) {
        positive[i] = dn[i] >= 0;
        if (!positive[i])
            dn[i] = lo16(-int32_t(dn[i]));
    }
    struct {
        int16_t (*r)[8];
        int t1, t2;
    } blocks[] = {{m.r01, 0, 1}, {m.r02, 0, 2}, {m.r03, 0, 3}, {m.r04, 0, 4}, {m.r12, 1, 2},
                  {m.r13, 1, 3}, {m.r14, 1, 4}, {m.r23, 2, 3}, {m.r24, 2, 4}};
    for (auto& b : blocks)
        for (int a = 0; a < 8; a++)
            for (int c = 0; c < 8; c++)
                if (g729a_reference_arithmetic)
                    b.r[a][c] = mult(b.r[a][c], positive[5 * a + b.t1] != positive[5 * c + b.t2] ? -32768 : 32767);
                else if (positive[5 * a + b.t1] != positive[5 * c + b.t2])
                    b.r[a][c] = lo16(-int32_t(b.r[a][c]));

    const int16_t half = 16384, quarter = 8192, eighth = 4096, sixteenth = 2048;
    int16_t psk = -1, alpk = 1;
    int ip0 = 0, ip1 = 1, ip2 = 2, ip3 = 3;
    for (int track = 3; track < 5; track++) {
        int16_t(*r03)[8] = track == 3 ? m.r03 : m.r04;
        int16_t(*r13)[8] = track == 3 ? m.r13 : m.r14;
        int16_t(*r23)[8] = track == 3 ? m.r23 : m.r24;
        int16_t* r33 = m.diag[track];

        // Tree 1: pulses 2 and 3 first, then 0 and 1.
        int16_t sq = -1, alp = 1, ps = 0;
        int ix = 0, iy = 0, i0 = 0, prev = -1;
        for (int i = 0; i < 2; i++) {
            int16_t max = -1;
            for (int j = 2; j < 40; j += 5)
                if (dn[j] > max && prev != j) {
                    max = dn[j];
                    i0 = j;
                }
            prev = i0;
            int j0 = i0 / 5;
            int16_t ps1 = dn[i0];
            int32_t alp1 = l_mult(m.diag[2][j0], quarter);
            for (int i1 = track; i1 < 40; i1 += 5) {
                int16_t ps2 = add16(ps1, dn[i1]);
                int32_t alp2 = l_mac(alp1, r23[j0][i1 / 5], half);
                alp2 = l_mac(alp2, r33[i1 / 5], quarter);
                int16_t sq2 = mult(ps2, ps2);
                int16_t a16 = round16(alp2);
                if (better(sq2, a16, sq, alp)) {
                    sq = sq2;
                    ps = ps2;
                    alp = a16;
                    ix = i0;
                    iy = i1;
                }
            }
        }
        int i2a = ix, i3a = iy;
        int16_t ps0 = ps;
        int32_t alp0 = l_mult(alp, quarter);
        sq = -1;
        alp = 1;
        int16_t vec[8];
        for (int k = 0; k < 8; k++) {
            int32_t s = l_mult(m.r12[k][i2a / 5], quarter);
            s = l_mac(s, r13[k][i3a / 5], quarter);
            s = l_mac(s, m.diag[1][k], eighth);
            vec[k] = round16(s);
        }
        for (int i2 = 0; i2 < 40; i2 += 5) {
            int a = i2 / 5;
            int16_t ps1 = add16(ps0, dn[i2]);
            int32_t alp1 = l_mac(alp0, m.r02[a][i2a / 5], eighth);
            alp1 = l_mac(alp1, r03[a][i3a / 5], eighth);
            alp1 = l_mac(alp1, m.diag[0][a], sixteenth);
            for (int i3 = 1; i3 < 40; i3 += 5) {
                int c = i3 / 5;
                int16_t ps2 = add16(ps1, dn[i3]);
                int32_t alp2 = l_mac(alp1, m.r01[a][c], eighth);
                alp2 = l_mac(alp2, vec[c], half);
                int16_t sq2 = mult(ps2, ps2);
                int16_t a16 = round16(alp2);
                if (better(sq2, a16, sq, alp)) {
                    sq = sq2;
                    alp = a16;
                    ix = i2;
                    iy = i3;
                }
            }
        }
        if (better(sq, alp, psk, alpk)) {
            psk = sq;
            alpk = alp;
            ip2 = i2a;
            ip3 = i3a;
            ip0 = ix;
            ip1 = iy;
        }

        // Tree 2: pulses 3 and 0 first, then 1 and 2.
        sq = -1;
        alp = 1;
        prev = -1;
        for (int i = 0; i < 2; i++) {
            int16_t max = -1;
            for (int j = track; j < 40; j += 5)
                if (dn[j] > max && prev != j) {
                    max = dn[j];
                    i0 = j;
                }
            prev = i0;
            int j0 = i0 / 5;
            int16_t ps1 = dn[i0];
            int32_t alp1 = l_mult(r33[j0], quarter);
            for (int i1 = 0; i1 < 40; i1 += 5) {
                int16_t ps2 = add16(ps1, dn[i1]);
                int32_t alp2 = l_mac(alp1, r03[i1 / 5][j0], half);
                alp2 = l_mac(alp2, m.diag[0][i1 / 5], quarter);
                int16_t sq2 = mult(ps2, ps2);
                int16_t a16 = round16(alp2);
                if (better(sq2, a16, sq, alp)) {
                    sq = sq2;
                    ps = ps2;
                    alp = a16;
                    ix = i0;
                    iy = i1;
                }
            }
        }
        int i3b = ix, i0b = iy;
        ps0 = ps;
        alp0 = l_mult(alp, quarter);
        sq = -1;
        alp = 1;
        for (int k = 0; k < 8; k++) {
            int32_t s = l_mult(r23[k][i3b / 5], quarter);
            s = l_mac(s, m.r02[i0b / 5][k], quarter);
            s = l_mac(s, m.diag[2][k], eighth);
            vec[k] = round16(s);
        }
        for (int i2 = 1; i2 < 40; i2 += 5) {
            int a = i2 / 5;
            int16_t ps1 = add16(ps0, dn[i2]);
            int32_t alp1 = l_mac(alp0, r13[a][i3b / 5], eighth);
            alp1 = l_mac(alp1, m.r01[i0b / 5][a], eighth);
            alp1 = l_mac(alp1, m.diag[1][a], sixteenth);
            for (int i3 = 2; i3 < 40; i3 += 5) {
                int c = i3 / 5;
                int16_t ps2 = add16(ps1, dn[i3]);
                int32_t alp2 = l_mac(alp1, m.r12[a][c], eighth);
                alp2 = l_mac(alp2, vec[c], half);
                int16_t sq2 = mult(ps2, ps2);
                int16_t a16 = round16(alp2);
                if (better(sq2, a16, sq, alp)) {
                    sq = sq2;
                    alp = a16;
                    ix = i2;
                    iy = i3;
                }
            }
        }
        if (better(sq, alp, psk, alpk)) {
            psk = sq;
            alpk = alp;
            ip3 = i3b;
            ip0 = i0b;
            ip1 = ix;
            ip2 = iy;
        }
    }

    int pos[4] = {ip0, ip1, ip2, ip3};
    std::memset(code, 0, 40 * sizeof(int16_t));
    std::memset(y2, 0, 40 * sizeof(int16_t));
    int signs = 0;
    for (int k = 0; k < 4; k++) {
        bool plus = positive[pos[k]];
        code[pos[k]] = plus ? 8191 : -8192;
        if (plus)
            signs |= 1 << k;
        for (int i = pos[k], j = 0; i < 40; i++, j++)
            y2[i] = plus ? add16(y2[i], h[j]) : sub16(y2[i], h[j]);
    }
    sign_code = int16_t(signs);
    int q3 = (ip3 * 6554) >> 15;
    int index = ((ip0 * 6554) >> 15) + 8 * ((ip1 * 6554) >> 15) + 64 * ((ip2 * 6554) >> 15) +
                512 * (2 * q3 + (ip3 - 5 * q3 - 3));
    if (t0 < 40)
        for (int i = t0; i < 40; i++)
            code[i] = add16(code[i], mult(code[i - t0], sh));
    return int16_t(index);
}

void gain_correlations(const int16_t* x, const int16_t* y1, const int16_t* y2, int16_t* g, int16_t* e)
{
    int16_t z[40];
    for (int i = 0; i < 40; i++)
        z[i] = int16_t(y2[i] >> 3);
    const int16_t* with[3] = {z, x, y1};
    for (int k = 0; k < 3; k++) {
        int32_t a = 1;
        for (int i = 0; i < 40; i++)
            a = l_mac(a, with[k][i], z[i]);
        int n = norm_l(a);
        int16_t v = round_normalised(shl32(a, n));
        if (k == 0) {
            g[2] = v;
            e[2] = int16_t(n + 3);
        } else if (k == 1) {
            g[3] = lo16(-int32_t(v));
            e[3] = int16_t(n - 7);
        } else {
            g[4] = v;
            e[4] = int16_t(n - 7);
        }
    }
}

int32_t sat_mult32(int16_t a, int16_t b)
{
    if (a == -32768 && b == -32768)
        return INT32_MAX;
    return int32_t(a) * b * 2;
}

void gain_preselect(const int16_t* best, int& cand1, int& cand2, int16_t gcode0)
{
    int32_t cfbg = l_mult(g729a_coef[0][0], best[0]);
    int32_t acc = add32(cfbg, g729a_l_coef[1][1] >> 15);
    int16_t acc_h = extract_h(acc);
    int32_t preg = l_mult(acc_h, gcode0);
    acc = sub32(shl32(best[1], 7), preg);
    acc_h = extract_h(shl32(acc, 2));
    int32_t tmp_x = l_mult(acc_h, -17103);

    acc = sub32(cfbg, g729a_l_coef[0][1] >> 10);
    acc_h = extract_h(acc);
    acc_h = mult(acc_h, gcode0);
    int32_t tmp = l_mult(acc_h, g729a_coef[1][0]);
    preg = l_mult(g729a_coef[0][0], best[1]);
    acc = sub32(tmp, preg >> 3);
    acc_h = extract_h(shl32(acc, 2));
    int32_t tmp_y = l_mult(acc_h, -17103);
    const int sft_y = 3, sft_x = 5;
    cand1 = 0;
    cand2 = 0;
    if (gcode0 > 0) {
        while (cand1 < 4 && tmp_y > (l_mult(g729a_thr1[cand1], gcode0) >> sft_y))
            cand1++;
        while (cand2 < 8 && tmp_x > (l_mult(g729a_thr2[cand2], gcode0) >> sft_x))
            cand2++;
    } else {
        while (cand1 < 4 && tmp_y < (l_mult(g729a_thr1[cand1], gcode0) >> sft_y))
            cand1++;
        while (cand2 < 8 && tmp_x < (l_mult(g729a_thr2[cand2], gcode0) >> sft_x))
            cand2++;
    }
}

int16_t quantize_gains(const int16_t* code, const int16_t* g, const int16_t* e, bool taming, int16_t& gp,
                       int16_t& gc)
{
    g729a_state& s = *g729a_current;
    int16_t gcode0, exp_gcode0;
    g729a_predict_gain(s.enc_gain_history, code, 40, gcode0, exp_gcode0);

    auto aligned = [](int32_t t1, int e1, int32_t t2, int e2, int& exp) {
        if (e1 > e2) {
            exp = e2 - 1;
            return sub32(shr32(t1, e1 - e2 + 1), t2 >> 1);
        }
        exp = e1 - 1;
        return sub32(t1 >> 1, shr32(t2, e2 - e1 + 1));
    };

    int32_t t1 = sat_mult32(g[0], g[2]);
    int e1 = e[0] + e[2] - 1;
    int32_t t2 = sat_mult32(g[4], g[4]);
    int e2 = 2 * e[4] + 1;
    int32_t t;
    int exp;
    if (e1 > e2) {
        t = sub32(shr32(t1, e1 - e2), t2);
        exp = e2;
    } else {
        t = sub32(t1, shr32(t2, e2 - e1));
        exp = e1;
    }
    int sft = norm_l(t);
    int16_t denom = extract_h(shl32(t, sft));
    int exp_denom = exp + sft - 16;
    int16_t inv_denom = lo16(-int32_t(div_s(16384, denom)));
    int exp_inv_denom = 29 - exp_denom;

    int16_t best[2];
    t = aligned(l_mult(g[2], g[1]), e[2] + e[1], l_mult(g[3], g[4]), e[3] + e[4] + 1, exp);
    sft = norm_l(t);
    int16_t nume = extract_h(shl32(t, sft));
    int exp_nume = exp + sft - 16;
    // Saturated like the code gain below: a plain left shift here can turn
    // a large positive estimate negative and misguide the pre-selection.
    best[0] = extract_h(g729a_shr32(l_mult(nume, inv_denom), exp_nume + exp_inv_denom - 24));
    if (taming && best[0] > 481)
        best[0] = 481;

    t = aligned(l_mult(g[0], g[3]), e[0] + e[3], l_mult(g[1], g[4]), e[1] + e[4] + 1, exp);
    sft = norm_l(t);
    nume = extract_h(shl32(t, sft));
    exp_nume = exp + sft - 16;
    best[1] = extract_h(g729a_shr32(l_mult(nume, inv_denom), exp_nume + exp_inv_denom - 17));

    int16_t gcode0_org;
    if (exp_gcode0 >= 4)
        gcode0_org = g729a_shr16(gcode0, exp_gcode0 - 4);
    else
        gcode0_org = extract_h(g729a_shr32(gcode0, -(20 - exp_gcode0)));
    int cand1, cand2;
    gain_preselect(best, cand1, cand2, gcode0_org);

    int exp_min[5] = {e[0] + 13, e[1] + 14, e[2] + 2 * exp_gcode0 - 21, e[3] + exp_gcode0 - 3,
                      e[4] + exp_gcode0 - 4};
    int e_min = exp_min[0];
    for (int i = 1; i < 5; i++)
        if (exp_min[i] < e_min)
            e_min = exp_min[i];
    int16_t coeff[5], coeff_lo[5];
    for (int i = 0; i < 5; i++)
        l_extract(shr32(shl32(g[i], 16), exp_min[i] - e_min), coeff[i], coeff_lo[i]);

    int32_t dist_min = INT32_MAX;
    int index1 = cand1, index2 = cand2;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 8; j++) {
            int16_t g_pitch = add16(g729a_gbk1[cand1 + i][0], g729a_gbk2[cand2 + j][0]);
            if (taming && g_pitch >= 16383)
                continue;
            int32_t sum = int32_t(g729a_gbk1[cand1 + i][1]) + g729a_gbk2[cand2 + j][1];
            int16_t tmp = lo16(sum >> 1);
            int16_t g_code = mult(gcode0, tmp);
            int16_t g2_pitch = mult(g_pitch, g_pitch);
            int16_t g2_code = mult(g_code, g_code);
            int16_t g_pit_cod = mult(g_code, g_pitch);
            int32_t d = mpy_32_16(coeff[0], coeff_lo[0], g2_pitch);
            d = add32(d, mpy_32_16(coeff[1], coeff_lo[1], g_pitch));
            d = add32(d, mpy_32_16(coeff[2], coeff_lo[2], g2_code));
            d = add32(d, mpy_32_16(coeff[3], coeff_lo[3], g_code));
            d = add32(d, mpy_32_16(coeff[4], coeff_lo[4], g_pit_cod));
            if (d < dist_min) {
                dist_min = d;
                index1 = cand1 + i;
                index2 = cand2 + j;
            }
        }
    gp = add16(g729a_gbk1[index1][0], g729a_gbk2[index2][0]);
    int32_t sum = int32_t(g729a_gbk1[index1][1]) + g729a_gbk2[index2][1];
    int16_t tmp = lo16(sum >> 1);
    gc = extract_h(shl32s(l_mult(tmp, gcode0), 4 - exp_gcode0));
    g729a_update_gain_history(s.enc_gain_history, sum);
    return int16_t(g729a_map1[index1] * 16 + g729a_map2[index2]);
}

}  // namespace

void g729a_encode_frame()
{
    g729a_state& s = *g729a_current;
    int16_t* prm = s.enc_params;
    int16_t aq[22], ap[22];
    int top = g729a_analyse_frame(prm, aq, ap);
    int t0_min = top - 3, t0_max;
    if (t0_min < 20) {
        t0_min = 20;
        t0_max = 26;
    } else {
        t0_max = top + 3;
        if (t0_max > 143) {
            t0_max = 143;
            t0_min = 137;
        }
    }
    int16_t* exc = s.excitation();
    int p = 2;
    for (int sub = 0; sub < 2; sub++) {
        int off = sub * 40;
        const int16_t* a = ap + 11 * sub;
        int16_t h[40], x[40], y1[40], x2[40], code[40], y2[40];
        h[0] = 4096;
        for (int i = 1; i < 40; i++)
            h[i] = 0;
        g729a_synthesis(a, h, h, 40, h + 1, false);
        g729a_synthesis(a, exc + off, x, 40, s.target_memory, false);
        int fraction;
        int t0 = closed_loop_pitch(exc + off, x, h, t0_min, t0_max, sub, fraction);
        int16_t index = encode_lag(t0, fraction, t0_min, t0_max, sub);
        prm[p++] = index;
        if (sub == 0)
            prm[p++] = g729a_lag_parity(index);
        g729a_synthesis(a, exc + off, y1, 40, s.zero_memory, false);
        int16_t g[5];
        int16_t gain = pitch_gain(x, y1, g);
        bool taming = taming_test(t0, fraction);
        if (taming && gain > 15564)
            gain = 15564;
        for (int i = 0; i < 40; i++)
            x2[i] = sub16(x[i], extract_h(shl32(l_mult(y1[i], gain), 1)));
        int16_t signs;
        prm[p++] = fixed_codebook(x2, h, t0, s.pitch_sharpening, code, y2, signs);
        prm[p++] = signs;
        int16_t gg[5] = {g[0], lo16(-int32_t(g[2]))}, ee[5] = {lo16(-int32_t(g[1])), lo16(-int32_t(g[3] + 1))};
        gain_correlations(x, y1, y2, gg, ee);
        int16_t gp, gc;
        prm[p++] = quantize_gains(code, gg, ee, taming, gp, gc);
        s.pitch_sharpening = gp > 13017 ? 13017 : gp < 3277 ? 3277 : gp;
        for (int i = 0; i < 40; i++) {
            int32_t t = l_mult(exc[off + i], gp);
            t = l_mac(t, code[i], gc);
            exc[off + i] = round16(shl32(t, 1));
        }
        taming_update(gp, t0);
        for (int i = 30, j = 0; i < 40; i++, j++) {
            int16_t t1 = extract_h(shl32(l_mult(y1[i], gp), 1));
            int16_t t2 = extract_h(shl32(l_mult(y2[i], gc), 2));
            s.target_memory[j] = sub16(x[i], add16(t1, t2));
        }
    }
    std::memmove(s.speech_buffer, s.speech_buffer + 80, 160 * sizeof(int16_t));
    std::memmove(s.weighted_buffer, s.weighted_buffer + 80, 143 * sizeof(int16_t));
    std::memmove(s.excitation_buffer, s.excitation_buffer + 80, 154 * sizeof(int16_t));
}
