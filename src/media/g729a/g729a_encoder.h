#pragma once
// Stages of the G.729A encoder, internal to the codec: each works on the
// record g729a_current designates.
#include <cstdint>

// For the conformance tests: the two places where the encoder rounds
// differently from the ITU reference (the division of an overflowing
// analysis window by 4, the sign adjustment of the codebook correlations)
// follow the reference instead, so that its vectors can be matched exactly.
extern constinit thread_local bool g729a_reference_arithmetic;

// Operators the encoder calls as routines; they saturate and set
// g729a_overflow where the others wrap.
int16_t g729a_shr16(int16_t v, int n);
int16_t g729a_shl16(int16_t v, int n);
int32_t g729a_shr32(int32_t v, int n);

void g729a_autocorrelation(const int16_t* window, int16_t* r_hi, int16_t* r_lo);
void g729a_lag_window(int16_t* r_hi, int16_t* r_lo);
void g729a_levinson(const int16_t* r_hi, const int16_t* r_lo, int16_t* a, int16_t* rc);
void g729a_lpc_to_lsp(const int16_t* a, const int16_t* fallback, int16_t* lsp);
void g729a_lsp_to_lsf(const int16_t* lsp, int16_t* lsf);
void g729a_quantize_lsp(const int16_t* lsp, int16_t* lsp_q, int16_t* params);
// Once-per-frame analysis: parameters 0 and 1, the quantised and weighted
// filters of both subframes (2 x 11 each) and the open-loop lag.
int16_t g729a_analyse_frame(int16_t* params, int16_t* aq, int16_t* ap);
int16_t g729a_open_loop_pitch(const int16_t* weighted);
