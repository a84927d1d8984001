#include "media/codecs/g722.h"

#include <cstdint>

#include "media/codecs/g722_tables.inc"

namespace {

// Values the coder leaves unsaturated can in principle leave the 32-bit
// range on hostile input; products are formed in 64 bits and wrapped back
// explicitly so that the arithmetic stays defined.
inline int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

inline int32_t saturate16(int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }
inline int32_t sign15(int32_t v) { return v >> 15; }

int32_t scale(int32_t nb, int shift)
{
    int32_t wd1 = (nb >> 6) & 31;
    int32_t wd2 = nb >> 11;
    int32_t wd3 = shift - wd2 >= 0 ? g722_ilb[wd1] >> (shift - wd2) : g722_ilb[wd1] << (wd2 - shift);
    return wd3 * 4;
}

int32_t predictor(g722_band& band, int32_t dq)
{
    const bool sat = band.itu_saturation;
    auto limit = [sat](int64_t v) { return sat ? saturate16(int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v)) : wrap32(v); };
    band.d[0] = dq;
    band.p[0] = limit(int64_t(band.sz) + dq);
    // Pole section, a2 then a1 (G.722 block 4, UPPOL2 and UPPOL1).
    int32_t wd1 = saturate16(wrap32(int64_t(band.a[1]) * 4));
    bool same01 = sign15(band.p[0]) == sign15(band.p[1]);
    if (same01)
        wd1 = -wd1;
    if (wd1 > 32767)
        wd1 = 32767;
    int32_t wd2 = sign15(band.p[0]) == sign15(band.p[2]) ? 128 : -128;
    int32_t a2 = (wd1 >> 7) + wd2 + ((band.a[2] * 127) >> 7);
    a2 = a2 > 12288 ? 12288 : a2 < -12288 ? -12288 : a2;
    band.a[2] = a2;
    int32_t a1 = limit((same01 ? 192 : -192) + ((band.a[1] * 255) >> 8));
    int32_t bound = 15360 - a2;
    band.a[1] = a1 > bound ? bound : a1 < -bound ? -bound : a1;
    // Zero section (UPZERO).
    int32_t step = dq == 0 ? 0 : 128;
    for (int i = 1; i <= 6; i++) {
        int32_t w = sign15(band.d[i]) == sign15(dq) ? step : -step;
        band.b[i] = limit(w + ((band.b[i] * 255) >> 8));
    }
    for (int i = 6; i > 0; i--)
        band.d[i] = band.d[i - 1];
    band.r[2] = band.r[1];
    band.r[1] = limit(int64_t(band.s) + dq);
    band.p[2] = band.p[1];
    band.p[1] = band.p[0];
    int64_t sz = 0;
    for (int i = 1; i <= 6; i++)
        sz += (int64_t(band.b[i]) * limit(2 * int64_t(band.d[i]))) >> 15;
    band.sz = limit(sz);
    int64_t sp = limit(((int64_t(band.a[1]) * limit(2 * int64_t(band.r[1]))) >> 15) +
                       ((int64_t(band.a[2]) * limit(2 * int64_t(band.r[2]))) >> 15));
    band.s = limit(int64_t(band.sz) + sp);
    return band.s;
}

int quantise_low(int32_t el, int32_t detl)
{
    int32_t wd = el >= 0 ? el : -(el + 1);
    int i = 1;
    for (; i < 30; i++)
        if (wd < ((g722_q6[i] * detl) >> 12))
            break;
    return el < 0 ? g722_iln[i] : g722_ilp[i];
}

void adapt_low(int32_t& nbl, int32_t& detl, int ilow4)
{
    nbl = ((nbl * 127) >> 7) + g722_wl[g722_rl42[ilow4]];
    nbl = nbl < 0 ? 0 : nbl > 18432 ? 18432 : nbl;
    detl = scale(nbl, 8);
}

void adapt_high(int32_t& nbh, int32_t& deth, int ih)
{
    nbh = ((nbh * 127) >> 7) + g722_wh[g722_rh2[ih]];
    nbh = nbh < 0 ? 0 : nbh > 22528 ? 22528 : nbh;
    deth = scale(nbh, 10);
}

}  // namespace

void g722_init(g722_state& state) { state = g722_state(); }

int g722_encode_low(g722_encoder_state& e, int32_t xl)
{
    int32_t el = saturate16(wrap32(int64_t(xl) - e.sl));
    int ilow = quantise_low(el, e.detl);
    int32_t dlow = (g722_qm4[ilow >> 2] * e.detl) >> 15;
    adapt_low(e.nbl, e.detl, ilow >> 2);
    e.sl = predictor(e.low, dlow);
    return ilow;
}

int g722_encode_high(g722_encoder_state& e, int32_t xh)
{
    int32_t eh = wrap32(int64_t(xh) - e.sh);
    if (e.high.itu_saturation)
        eh = saturate16(eh);
    int32_t wd = eh >= 0 ? eh : -(eh + 1);
    int mih = wd < ((564 * e.deth) >> 12) ? 1 : 2;
    int ihigh = eh < 0 ? g722_ihn[mih] : g722_ihp[mih];
    int32_t dhigh = (g722_qm2[ihigh] * e.deth) >> 15;
    adapt_high(e.nbh, e.deth, ihigh);
    e.sh = predictor(e.high, dhigh);
    return ihigh;
}

int32_t g722_decode_low(g722_decoder_state& d, int ilr)
{
    int32_t rlow = wrap32(int64_t(d.sl) + ((g722_qm6[ilr] * d.detl) >> 15));
    int32_t dlowt = (g722_qm4[ilr >> 2] * d.detl) >> 15;
    adapt_low(d.nbl, d.detl, ilr >> 2);
    d.sl = predictor(d.low, dlowt);
    return rlow;
}

int32_t g722_decode_high(g722_decoder_state& d, int ih)
{
    int32_t dhigh = (g722_qm2[ih] * d.deth) >> 15;
    int32_t rhigh = wrap32(int64_t(d.sh) + dhigh);
    adapt_high(d.nbh, d.deth, ih);
    d.sh = predictor(d.high, dhigh);
    return rhigh;
}

void g722_encode(g722_state& state, const int16_t* samples, size_t n, uint8_t* out)
{
    g722_encoder_state& e = state.encoder;
    for (size_t k = 0; k < n; k++) {
        int16_t v = int16_t(samples[k] / 4);
        int16_t m = int16_t((v + state.previous) / 2);
        state.previous = v;
        for (int i = 23; i >= 2; i--)
            e.x[i] = e.x[i - 2];
        e.x[1] = m;
        e.x[0] = v;
        int32_t a = 0, b = 0;
        for (int i = 0; i < 12; i++) {
            a += g722_h[i] * e.x[2 * i];
            b += g722_h[11 - i] * e.x[2 * i + 1];
        }
        // The input was scaled by 1/4: a shift by 12 gives the band
        // signals the level of the standard's 16-bit interface.
        int ilow = g722_encode_low(e, ((a + b) >> 12));
        int ihigh = g722_encode_high(e, ((a - b) >> 12));
        out[k] = uint8_t(ihigh * 64 + ilow);
    }
}

void g722_decode(g722_state& state, const uint8_t* octets, size_t n, int16_t* out)
{
    g722_decoder_state& d = state.decoder;
    for (size_t k = 0; k < n; k++) {
        int32_t rlow = g722_decode_low(d, octets[k] & 63);
        int32_t rhigh = g722_decode_high(d, octets[k] >> 6);
        for (int i = 11; i > 0; i--) {
            d.dline[i] = d.dline[i - 1];
            d.sline[i] = d.sline[i - 1];
        }
        d.dline[0] = wrap32(int64_t(rlow) - rhigh);
        d.sline[0] = wrap32(int64_t(rlow) + rhigh);
        int64_t sum_d = 0, sum_s = 0;
        for (int i = 0; i < 12; i++) {
            sum_d += int64_t(g722_h[i]) * d.dline[i];
            sum_s += int64_t(g722_h[11 - i]) * d.sline[i];
        }
        // The sample is the mean of the two 16000 Hz outputs (the sums
        // shifted by 11), so that a standard peer's stream keeps its level;
        // a sample past the 16-bit range is clipped rather than wrapped.
        int64_t sample = ((sum_d >> 11) + (sum_s >> 11)) / 2;
        out[k] = int16_t(sample > 32767 ? 32767 : sample < -32768 ? -32768 : sample);
    }
}
