// G.729A frame decoder, the Annex A post-filter and the output high-pass
// filter, on the record g729a_current designates.
//
// Arithmetic wraps (g729a_ops.h) except at the synthesis filters, the gain
// control and the output high-pass, which clip: a wrapped sample there is an
// audible click on loud speech.
#include <cstring>

#include "media/g729a/g729a.h"
#include "media/g729a/g729a_blocks.h"
#include "media/g729a/g729a_ops.h"
#include "media/g729a/g729a_tables.h"

using namespace g729a_ops;

namespace {

int16_t g729a_random()
{
    g729a_random_seed = lo16(add32(int32_t(uint32_t(g729a_random_seed) * 31821u), 13849));
    return g729a_random_seed;
}

void g729a_decode_lsp(g729a_state& s, const int16_t* prm, bool bad, int16_t* lsp)
{
    int16_t lsf[10];
    if (!bad) {
        int mode = (prm[0] >> 7) & 1;
        int code0 = prm[0] & 127;
        int code1 = (prm[1] >> 5) & 31;
        int code2 = prm[1] & 31;
        g729a_rebuild_lsf(code0, code1, code2, g729a_fg[mode], g729a_fg_sum[mode], s.dec_lsf_history, lsf);
        std::memcpy(s.last_good_lsf, lsf, sizeof lsf);
        s.last_predictor_mode = int16_t(mode);
    } else {
        std::memcpy(lsf, s.last_good_lsf, sizeof lsf);
        int16_t buf[10];
        int mode = s.last_predictor_mode & 1;
        g729a_extract_lsf(lsf, g729a_fg[mode], g729a_fg_sum_inv[mode], s.dec_lsf_history, buf);
        g729a_shift_lsf_history(buf, s.dec_lsf_history);
    }
    g729a_lsf_to_lsp(lsf, lsp);
}

void g729a_decode_lag(int index, int subframe, int16_t& t0, int16_t& fraction)
{
    if (subframe == 0) {
        if (index < 197) {
            t0 = int16_t((((index + 2) * 10923) >> 15) + 19);
            fraction = int16_t(index - 3 * t0 + 58);
        } else {
            t0 = int16_t(index - 112);
            fraction = 0;
        }
        return;
    }
    int t0_min = t0 - 5;
    if (t0_min < 20)
        t0_min = 20;
    int t0_max = t0_min + 9;
    if (t0_max > 143) {
        t0_max = 143;
        t0_min = 134;
    }
    int i = (((index + 2) * 10923) >> 15) - 1;
    t0 = int16_t(i + t0_min);
    fraction = int16_t(index - 2 - 3 * i);
}

void g729a_decode_pulses(int sign, int index, int16_t* code)
{
    int pos[4];
    pos[0] = (index & 7) * 5;
    pos[1] = ((index >> 3) & 7) * 5 + 1;
    pos[2] = ((index >> 6) & 7) * 5 + 2;
    pos[3] = ((index >> 10) & 7) * 5 + 3 + ((index >> 9) & 1);
    for (int i = 0; i < 40; i++)
        code[i] = 0;
    for (int j = 0; j < 4; j++, sign >>= 1)
        code[pos[j]] = (sign & 1) ? 8191 : -8192;
}

void g729a_decode_gains(g729a_state& s, int index, const int16_t* code, bool bad)
{
    if (bad) {
        s.last_pitch_gain = mult(s.last_pitch_gain, 29491);
        if (s.last_pitch_gain > 29491)
            s.last_pitch_gain = 29491;
        s.last_code_gain = mult(s.last_code_gain, 32111);
        int32_t sum = 0;
        for (int i = 0; i < 4; i++)
            sum += s.dec_gain_history[i];
        int16_t average = int16_t((sum >> 2) - 4096);
        if (average < -14336)
            average = -14336;
        for (int i = 3; i > 0; i--)
            s.dec_gain_history[i] = s.dec_gain_history[i - 1];
        s.dec_gain_history[0] = average;
        return;
    }
    int index1 = g729a_imap1[(index >> 4) & 7];
    int index2 = g729a_imap2[index & 15];
    s.last_pitch_gain = add16(g729a_gbk1[index1][0], g729a_gbk2[index2][0]);
    int16_t gcode0, exp;
    g729a_predict_gain(s.dec_gain_history, code, 40, gcode0, exp);
    int32_t sum = int32_t(g729a_gbk1[index1][1]) + g729a_gbk2[index2][1];
    int16_t tmp = lo16(sum >> 1);
    int32_t acc = l_mult(tmp, gcode0);
    acc = shl32s(acc, 4 - exp);
    s.last_code_gain = extract_h(acc);
    g729a_update_gain_history(s.dec_gain_history, sum);
}

}  // namespace

void g729a_decode_frame()
{
    g729a_state& s = *g729a_current;
    int16_t* prm = s.dec_params;
    bool bad = prm[0] != 0;
    int16_t lsp[10];
    g729a_decode_lsp(s, prm + 1, bad, lsp);
    g729a_interpolate_lpc(s.dec_prev_lsp, lsp, s.dec_lpc);
    std::memcpy(s.dec_prev_lsp, lsp, sizeof lsp);

    int16_t* exc = s.dec_excitation();
    int16_t* synth = s.dec_output_buffer + 10;
    int16_t t0 = 0, fraction = 0;
    int16_t code[40];
    for (int sub = 0; sub < 2; sub++) {
        int off = sub * 40;
        const int16_t* a = s.dec_lpc + 11 * sub;
        // Subframe 1: [3] lag, [4] parity error, [5] positions, [6] signs,
        // [7] gains; subframe 2: [8] lag, [9] .. [11] the same.
        int16_t* p = prm + (sub == 0 ? 3 : 8);
        bool bad_pitch = sub == 0 ? (prm[0] + prm[4]) != 0 : bad;
        if (!bad_pitch) {
            g729a_decode_lag(p[0], sub, t0, fraction);
            s.last_pitch_lag = t0;
        } else {
            t0 = s.last_pitch_lag;
            fraction = 0;
            s.last_pitch_lag = int16_t(s.last_pitch_lag + 1 > 143 ? 143 : s.last_pitch_lag + 1);
        }
        if (sub == 0)
            p++;
        s.dec_pitch_lags[sub] = t0;
        g729a_adaptive_vector(exc + off, t0, fraction, 40);

        if (bad) {
            p[1] = int16_t(g729a_random() & 0x1fff);
            p[2] = int16_t(g729a_random() & 0x000f);
        }
        g729a_decode_pulses(p[2], p[1], code);
        int16_t j = lo16(int32_t(s.dec_pitch_sharpening) * 2);
        if (t0 < 40)
            for (int i = t0; i < 40; i++)
                code[i] = add16(code[i], mult(code[i - t0], j));

        g729a_decode_gains(s, p[3], code, bad);
        int16_t sharp = s.last_pitch_gain;
        s.dec_pitch_sharpening = sharp > 13017 ? 13017 : sharp < 3277 ? 3277 : sharp;

        for (int i = 0; i < 40; i++) {
            int32_t t = l_mult(exc[off + i], s.last_pitch_gain);
            t = l_mac(t, code[i], s.last_code_gain);
            exc[off + i] = round16(shl32(t, 1));
        }
        g729a_synthesis(a, exc + off, synth + off, 40, s.synthesis_memory, false);
        std::memcpy(s.synthesis_memory, synth + off + 30, 10 * sizeof(int16_t));
    }
    std::memmove(s.dec_excitation_buffer, s.dec_excitation_buffer + 80, 154 * sizeof(int16_t));
}

namespace {

// Long-term post-filter on one subframe of the residual.
void pitch_postfilter(const int16_t* res, const int16_t* scal, int t0_min, int t0_max, int16_t* out)
{
    int32_t cor_max = INT32_MIN;
    int t0 = t0_min;
    for (int t = t0_min; t <= t0_max; t++) {
        int32_t corr = 0;
        for (int j = 0; j < 40; j++)
            corr = l_mac(corr, scal[j], scal[j - t]);
        if (corr > cor_max) {
            cor_max = corr;
            t0 = t;
        }
    }
    int32_t ener = 1, ener0 = 1;
    for (int j = 0; j < 40; j++) {
        ener = l_mac(ener, scal[j - t0], scal[j - t0]);
        ener0 = l_mac(ener0, scal[j], scal[j]);
    }
    if (cor_max < 0)
        cor_max = 0;
    int32_t top = cor_max;
    if (ener > top)
        top = ener;
    if (ener0 > top)
        top = ener0;
    int n = norm_l(top);
    int16_t cmax = round16(shl32(cor_max, n));
    int16_t en = round16(shl32(ener, n));
    int16_t en0 = round16(shl32(ener0, n));
    int32_t t = sub32(l_mult(cmax, cmax), l_mult(en, en0) >> 1);
    if (t < 0) {
        std::memcpy(out, res, 40 * sizeof(int16_t));
        return;
    }
    int16_t g0, gain;
    if (cmax > en) {
        g0 = 21845;
        gain = 10923;
    } else {
        int16_t c = int16_t(mult(cmax, 16384) >> 1);
        int16_t e = int16_t(en >> 1);
        int16_t ce = add16(c, e);
        if (ce > 0) {
            gain = div_s(c, ce);
            g0 = int16_t(32767 - gain);
        } else {
            g0 = 32767;
            gain = 0;
        }
    }
    for (int i = 0; i < 40; i++)
        out[i] = add16(mult(g0, res[i]), mult(gain, res[i - t0]));
}

// Adaptive gain control: the post-filtered subframe takes the energy of the
// synthesis, smoothed sample by sample.
void gain_control(g729a_state& s, const int16_t* in, int16_t* out)
{
    int32_t e = 0;
    for (int i = 0; i < 40; i++) {
        int16_t v = int16_t(out[i] >> 2);
        e = l_mac(e, v, v);
    }
    if (e == 0) {
        s.pf_gain = 0;
        return;
    }
    int exp = norm_l(e) - 1;
    int16_t gain_out = round16(shl32s(e, exp));
    e = 0;
    for (int i = 0; i < 40; i++) {
        int16_t v = int16_t(in[i] >> 2);
        e = l_mac(e, v, v);
    }
    int16_t g0 = 0;
    if (e != 0) {
        int k = norm_l(e);
        int16_t gain_in = round16(shl32(e, k));
        exp -= k;
        int32_t v = shl32(div_s(gain_out, gain_in), 7);
        v = shr32(v, exp);
        v = g729a_inv_sqrt(v);
        int16_t r = round16(shl32(v, 9));
        g0 = mult(r, 3276);
    }
    int16_t gain = s.pf_gain;
    for (int i = 0; i < 40; i++) {
        gain = add16(mult(gain, 29491), g0);
        int64_t v = (int64_t(l_mult(out[i], gain)) * 8) >> 16;
        out[i] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    s.pf_gain = gain;
}

}  // namespace

void g729a_postfilter()
{
    g729a_state& s = *g729a_current;
    int16_t* syn = s.dec_output_buffer + 10;
    int16_t post[80];
    for (int sub = 0; sub < 2; sub++) {
        int off = sub * 40;
        const int16_t* a = s.dec_lpc + 11 * sub;
        int t0_min = s.dec_pitch_lags[sub] - 3;
        int t0_max = t0_min + 6;
        if (t0_max > 143) {
            t0_max = 143;
            t0_min = 137;
        }
        int16_t ap3[11], ap4[11];
        g729a_weight_lpc(a, 18022, ap3);
        g729a_weight_lpc(a, 22938, ap4);
        int16_t* res = s.pf_residual();
        int16_t* scal = s.pf_scaled_residual();
        g729a_residual(ap3, syn + off, res, 40);
        for (int j = 0; j < 40; j++)
            scal[j] = int16_t(res[j] >> 2);
        int16_t work[40];
        pitch_postfilter(res, scal, t0_min, t0_max, work);

        int16_t h[22], zero[10] = {};
        std::memcpy(h, ap3, sizeof ap3);
        for (int i = 11; i < 22; i++)
            h[i] = 0;
        g729a_synthesis(ap4, h, h, 22, zero, false);
        int32_t acc = 0;
        for (int i = 0; i < 22; i++)
            acc = l_mac(acc, h[i], h[i]);
        int16_t temp1 = extract_h(acc);
        acc = 0;
        for (int i = 0; i < 21; i++)
            acc = l_mac(acc, h[i], h[i + 1]);
        int16_t temp2 = extract_h(acc);
        int16_t g = temp2 <= 0 ? 0 : div_s(mult(temp2, 26214), temp1);

        int16_t last = work[39];
        for (int i = 39; i > 0; i--)
            work[i] = sub16(work[i], mult(g, work[i - 1]));
        work[0] = sub16(work[0], mult(g, s.pf_tilt_memory));
        s.pf_tilt_memory = last;

        g729a_synthesis(ap4, work, post + off, 40, s.pf_synthesis_memory, true);
        gain_control(s, syn + off, post + off);

        std::memmove(s.pf_residual_buffer, s.pf_residual_buffer + 40, 143 * sizeof(int16_t));
        std::memmove(s.pf_scaled_residual_buffer, s.pf_scaled_residual_buffer + 40, 143 * sizeof(int16_t));
    }
    std::memcpy(s.dec_output_buffer, syn + 70, 10 * sizeof(int16_t));
    std::memcpy(syn, post, sizeof post);
}

void g729a_postprocess()
{
    g729a_state& s = *g729a_current;
    int16_t* m = s.output_highpass_memory;
    int16_t y2_hi = m[0], y2_lo = m[1], y1_hi = m[2], y1_lo = m[3], x0 = m[4], x1 = m[5];
    int16_t* signal = s.dec_output_buffer + 10;
    for (int i = 0; i < 80; i++) {
        int16_t x2 = x1;
        x1 = x0;
        x0 = signal[i];
        int32_t t = mpy_32_16(y1_hi, y1_lo, g729a_a100[1]);
        t = add32(t, mpy_32_16(y2_hi, y2_lo, g729a_a100[2]));
        t = l_mac(t, x0, g729a_b100[0]);
        t = l_mac(t, x1, g729a_b100[1]);
        t = l_mac(t, x2, g729a_b100[2]);
        t = shl32(t, 2);
        // Doubled to the output level, clipped rather than wrapped.
        int64_t v = (int64_t(t) * 2 + 32768) >> 16;
        signal[i] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        y2_hi = y1_hi;
        y2_lo = y1_lo;
        l_extract(t, y1_hi, y1_lo);
    }
    m[0] = y2_hi, m[1] = y2_lo, m[2] = y1_hi, m[3] = y1_lo, m[4] = x0, m[5] = x1;
}
