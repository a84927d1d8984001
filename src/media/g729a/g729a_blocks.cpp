// Blocks shared by the G.729A encoder and decoder, in the operator sequence
// of the ITU fixed-point description so that results agree bit for bit
// while nothing saturates (g729a_ops.h).
#include "media/g729a/g729a_blocks.h"

#include "media/g729a/g729a_ops.h"
#include "media/g729a/g729a_tables.h"

using namespace g729a_ops;

void g729a_log2(int32_t value, int16_t& exponent, int16_t& fraction)
{
    if (value <= 0) {
        exponent = 0;
        fraction = 0;
        return;
    }
    int16_t n = norm_l(value);
    value = shl32(value, n);
    exponent = int16_t(30 - n);
    value >>= 9;
    int i = extract_h(value) - 32;
    int16_t a = int16_t((value >> 1) & 0x7fff);
    int32_t y = shl32(g729a_tablog[i], 16);
    y = l_msu(y, sub16(g729a_tablog[i], g729a_tablog[i + 1]), a);
    fraction = extract_h(y);
}

int32_t g729a_pow2(int16_t exponent, int16_t fraction)
{
    int32_t x = l_mult(fraction, 32);
    int i = extract_h(x);
    int16_t a = int16_t((x >> 1) & 0x7fff);
    x = shl32(g729a_tabpow[i], 16);
    x = l_msu(x, sub16(g729a_tabpow[i], g729a_tabpow[i + 1]), a);
    return l_shr_r(x, 30 - exponent);
}

int32_t g729a_inv_sqrt(int32_t value)
{
    if (value <= 0)
        return 0x3fffffff;
    int16_t n = norm_l(value);
    value = shl32(value, n);
    int exp = 30 - n;
    if ((exp & 1) == 0)
        value >>= 1;
    exp = (exp >> 1) + 1;
    value >>= 9;
    int i = extract_h(value) - 16;
    int16_t a = int16_t((value >> 1) & 0x7fff);
    int32_t y = shl32(g729a_tabsqr[i], 16);
    y = l_msu(y, sub16(g729a_tabsqr[i], g729a_tabsqr[i + 1]), a);
    return y >> exp;
}

void g729a_lsf_to_lsp(const int16_t* lsf, int16_t* lsp)
{
    for (int i = 0; i < 10; i++) {
        int16_t freq = mult(lsf[i], 20861);
        int ind = freq >> 8;
        int16_t offset = int16_t(freq & 0xff);
        if (ind > 63)
            ind = 63;
        int32_t t = l_mult(g729a_slope_cos[ind], offset);
        lsp[i] = add16(g729a_cos_table[ind], lo16(t >> 13));
    }
}

namespace {

// The sum or difference polynomial from every second LSP, in Q24.
void lsp_polynomial(const int16_t* lsp, int32_t* f)
{
    f[0] = 16777216;
    f[1] = l_msu(0, lsp[0], 512);
    for (int i = 2; i <= 5; i++) {
        int16_t l = lsp[2 * (i - 1)];
        f[i] = f[i - 2];
        for (int j = i; j >= 2; j--) {
            int16_t hi, lo;
            l_extract(f[j - 1], hi, lo);
            int32_t t = shl32(mpy_32_16(hi, lo, l), 1);
            f[j] = sub32(add32(f[j], f[j - 2]), t);
        }
        f[1] = l_msu(f[1], l, 512);
    }
}

}  // namespace

void g729a_lsp_to_lpc(const int16_t* lsp, int16_t* a)
{
    int32_t f1[6], f2[6];
    lsp_polynomial(lsp, f1);
    lsp_polynomial(lsp + 1, f2);
    for (int i = 5; i > 0; i--) {
        f1[i] = add32(f1[i], f1[i - 1]);
        f2[i] = sub32(f2[i], f2[i - 1]);
    }
    a[0] = 4096;
    for (int i = 1, j = 10; i <= 5; i++, j--) {
        a[i] = lo16(l_shr_r(add32(f1[i], f2[i]), 13));
        a[j] = lo16(l_shr_r(sub32(f1[i], f2[i]), 13));
    }
}

void g729a_interpolate_lpc(const int16_t* lsp_old, const int16_t* lsp_new, int16_t* a22)
{
    int16_t lsp[10];
    for (int i = 0; i < 10; i++)
        lsp[i] = add16(int16_t(lsp_new[i] >> 1), int16_t(lsp_old[i] >> 1));
    g729a_lsp_to_lpc(lsp, a22);
    g729a_lsp_to_lpc(lsp_new, a22 + 11);
}

void g729a_weight_lpc(const int16_t* a, int16_t gamma, int16_t* ap)
{
    ap[0] = a[0];
    int16_t fac = gamma;
    for (int i = 1; i < 10; i++) {
        ap[i] = round16(l_mult(a[i], fac));
        fac = round16(l_mult(fac, gamma));
    }
    ap[10] = round16(l_mult(a[10], fac));
}

void g729a_residual(const int16_t* a, const int16_t* x, int16_t* y, int length)
{
    for (int i = 0; i < length; i++) {
        int32_t s = l_mult(x[i], a[0]);
        for (int j = 1; j <= 10; j++)
            s = l_mac(s, a[j], x[i - j]);
        y[i] = sat_round_shl3(s);
    }
}

void g729a_synthesis(const int16_t* a, const int16_t* x, int16_t* y, int length, int16_t* memory,
                     bool update)
{
    int16_t work[100];
    for (int i = 0; i < 10; i++)
        work[i] = memory[i];
    int16_t* yy = work + 10;
    for (int i = 0; i < length; i++) {
        int32_t s = l_mult(x[i], 4096);
        for (int j = 1; j <= 10; j++)
            s = l_msu(s, a[j], yy[i - j]);
        yy[i] = sat_round_shl3(s);
    }
    for (int i = 0; i < length; i++)
        y[i] = yy[i];
    if (update)
        for (int i = 0; i < 10; i++)
            memory[i] = y[length - 10 + i];
}

void g729a_adaptive_vector(int16_t* exc, int lag, int fraction, int length)
{
    const int16_t* x0 = exc - lag;
    fraction = -fraction;
    if (fraction < 0) {
        fraction += 3;
        x0--;
    }
    for (int j = 0; j < length; j++) {
        const int16_t* x1 = x0++;
        const int16_t* x2 = x0;
        const int16_t* c1 = &g729a_inter_3l[fraction];
        const int16_t* c2 = &g729a_inter_3l[3 - fraction];
        int32_t s = 0;
        for (int i = 0, k = 0; i < 10; i++, k += 3) {
            s = l_mac(s, x1[-i], c1[k]);
            s = l_mac(s, x2[i], c2[k]);
        }
        exc[j] = round16(s);
    }
}

void g729a_lsf_spacing(int16_t* buf, int16_t gap)
{
    for (int j = 1; j < 10; j++) {
        int16_t tmp = int16_t(add16(sub16(buf[j - 1], buf[j]), gap) >> 1);
        if (tmp > 0) {
            buf[j - 1] = sub16(buf[j - 1], tmp);
            buf[j] = add16(buf[j], tmp);
        }
    }
}

void g729a_shift_lsf_history(const int16_t* newest, int16_t (*history)[10])
{
    for (int k = 3; k > 0; k--)
        for (int j = 0; j < 10; j++)
            history[k][j] = history[k - 1][j];
    for (int j = 0; j < 10; j++)
        history[0][j] = newest[j];
}

void g729a_rebuild_lsf(int code0, int code1, int code2, const int16_t (*fg)[10], const int16_t* fg_sum,
                       int16_t (*history)[10], int16_t* lsf)
{
    int16_t buf[10];
    for (int j = 0; j < 5; j++)
        buf[j] = add16(g729a_lspcb1[code0][j], g729a_lspcb2[code1][j]);
    for (int j = 5; j < 10; j++)
        buf[j] = add16(g729a_lspcb1[code0][j], g729a_lspcb2[code2][j]);
    g729a_lsf_spacing(buf, 10);
    g729a_lsf_spacing(buf, 5);
    for (int j = 0; j < 10; j++) {
        int32_t acc = l_mult(buf[j], fg_sum[j]);
        for (int k = 0; k < 4; k++)
            acc = l_mac(acc, history[k][j], fg[k][j]);
        lsf[j] = extract_h(acc);
    }
    g729a_shift_lsf_history(buf, history);

    // Keep the synthesis filter stable: order, floor, minimum gap, ceiling.
    for (int j = 0; j < 9; j++) {
        if (lsf[j + 1] < lsf[j]) {
            int16_t t = lsf[j + 1];
            lsf[j + 1] = lsf[j];
            lsf[j] = t;
        }
    }
    if (lsf[0] < 40)
        lsf[0] = 40;
    for (int j = 0; j < 9; j++)
        if (int32_t(lsf[j + 1]) - lsf[j] < 321)
            lsf[j + 1] = add16(lsf[j], 321);
    if (lsf[9] > 25681)
        lsf[9] = 25681;
}

void g729a_extract_lsf(const int16_t* lsf, const int16_t (*fg)[10], const int16_t* fg_sum_inv,
                       const int16_t (*history)[10], int16_t* out)
{
    for (int j = 0; j < 10; j++) {
        int32_t t = shl32(lsf[j], 16);
        for (int k = 0; k < 4; k++)
            t = l_msu(t, history[k][j], fg[k][j]);
        int16_t temp = extract_h(t);
        t = l_mult(temp, fg_sum_inv[j]);
        out[j] = extract_h(shl32(t, 3));
    }
}

void g729a_predict_gain(const int16_t* history, const int16_t* code, int length, int16_t& gcode0,
                        int16_t& exponent)
{
    int32_t t = 0;
    for (int i = 0; i < length; i++)
        t = l_mac(t, code[i], code[i]);
    int16_t exp, frac;
    g729a_log2(t, exp, frac);
    t = mpy_32_16(exp, frac, -24660);
    t = l_mac(t, 32588, 32);
    t = shl32(t, 10);
    for (int i = 0; i < 4; i++)
        t = l_mac(t, g729a_pred[i], history[i]);
    gcode0 = extract_h(t);
    t = l_mult(gcode0, 5439) >> 8;
    l_extract(t, exp, frac);
    gcode0 = lo16(g729a_pow2(14, frac));
    exponent = int16_t(14 - exp);
}

void g729a_update_gain_history(int16_t* history, int32_t gain_sum)
{
    for (int i = 3; i > 0; i--)
        history[i] = history[i - 1];
    int16_t exp, frac;
    g729a_log2(gain_sum, exp, frac);
    int32_t acc = l_mac(shl32(int16_t(exp - 13), 16), frac, 1);
    int16_t tmp = extract_h(shl32(acc, 13));
    history[0] = mult(tmp, 24660);
}
