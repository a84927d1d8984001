#pragma once
// G.722 sub-band ADPCM at 64 kbit/s, fed and drained at 8000 Hz: the
// encoder interpolates its 16000 Hz input linearly, the decoder takes the
// mean of each pair of 16000 Hz outputs as one sample. One octet per 8000 Hz
// sample. Quantisers, scale factors, predictors and QMF are ITU-T G.722's;
// the departures (no saturation of most intermediate values, input scaled
// by 1/4 with the transmit filter's sums shifted by 12, the 8000 Hz
// interface) keep the standard's levels: a tone sent by a standard peer is
// heard at its level, and one sent to it arrives at its level.
#include <cstddef>
#include <cstdint>

struct g722_band {
    int32_t s = 0, sz = 0;
    int32_t p[3] = {};   // partially reconstructed signal, current first
    int32_t a[3] = {};   // a[1], a[2] pole coefficients
    int32_t r[3] = {};   // r[1], r[2] reconstructed signals
    int32_t d[7] = {};   // quantised differences, current first
    int32_t b[7] = {};   // b[1]..b[6] zero coefficients
    // Saturate as ITU-T G.722 does (the test build of the standard's own
    // path); off in every codec context.
    bool itu_saturation = false;
};

struct g722_decoder_state {
    int32_t detl = 32, deth = 8, sl = 0, sh = 0, nbl = 0, nbh = 0;
    int32_t dline[12] = {}, sline[12] = {};
    g722_band low, high;
};

struct g722_encoder_state {
    int32_t sl = 0, sh = 0, detl = 32, deth = 8, nbl = 0, nbh = 0;
    int16_t x[24] = {};
    g722_band low, high;
};

struct g722_state {
    g722_decoder_state decoder;
    g722_encoder_state encoder;
    int16_t previous = 0;
};

void g722_init(g722_state& state);
// n samples to n octets.
void g722_encode(g722_state& state, const int16_t* samples, size_t n, uint8_t* out);
// n octets to n samples.
void g722_decode(g722_state& state, const uint8_t* octets, size_t n, int16_t* out);

// The band coders alone, without the filters, as G.722 Appendix II tests
// them: one lower-band input xl (encoder) or code (decoder) per call.
int g722_encode_low(g722_encoder_state& e, int32_t xl);
int g722_encode_high(g722_encoder_state& e, int32_t xh);
int32_t g722_decode_low(g722_decoder_state& d, int ilr);   // rlow
int32_t g722_decode_high(g722_decoder_state& d, int ih);   // rhigh
