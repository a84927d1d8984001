#pragma once
// G.726 ADPCM at 32 kbit/s (4-bit code words) on uniform PCM: the encoder
// takes a 14-bit sample where the Recommendation expands a G.711 byte, the
// decoder returns the reconstructed signal where the Recommendation
// compresses it; otherwise the computational blocks of ITU-T G.726 in order.
// Fields hold the Recommendation's words (two's complement or
// sign-magnitude as each block defines them), so all arithmetic is on
// non-negative values masked to their width.
#include <cstdint>

struct g726_state {
    int32_t bits = 4;
    int32_t a1 = 0, a2 = 0;
    int32_t ap = 0;
    int32_t b[6] = {};
    int32_t dml = 0, dms = 0;
    int32_t dq[6] = {32, 32, 32, 32, 32, 32};
    int32_t pk1 = 0, pk2 = 0;
    int32_t sr1 = 32, sr2 = 32;
    int32_t td = 0;
    int32_t yl = 34816;
    int32_t yu = 544;
};

void g726_init(g726_state& state);
// A 16-bit sample to a code word 0..15.
int g726_encode(g726_state& state, int16_t sample);
// The low 4 bits of code to a sample (a multiple of 4).
int16_t g726_decode(g726_state& state, int code);
