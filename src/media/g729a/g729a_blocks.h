#pragma once
// Signal-processing blocks shared by the G.729A encoder and decoder. Each
// works on the arrays it is given and reads no channel state.
#include <cstdint>

void g729a_log2(int32_t value, int16_t& exponent, int16_t& fraction);
int32_t g729a_pow2(int16_t exponent, int16_t fraction);
int32_t g729a_inv_sqrt(int32_t value);
void g729a_lsf_to_lsp(const int16_t* lsf, int16_t* lsp);
void g729a_lsp_to_lpc(const int16_t* lsp, int16_t* a);
void g729a_interpolate_lpc(const int16_t* lsp_old, const int16_t* lsp_new, int16_t* a22);
void g729a_weight_lpc(const int16_t* a, int16_t gamma, int16_t* ap);
// x has 10 samples of history before it.
void g729a_residual(const int16_t* a, const int16_t* x, int16_t* y, int length);
// Input and output may be the same array; length at most 90.
void g729a_synthesis(const int16_t* a, const int16_t* x, int16_t* y, int length, int16_t* memory,
                     bool update);
// exc has the excitation history before it.
void g729a_adaptive_vector(int16_t* exc, int lag, int fraction, int length);
void g729a_rebuild_lsf(int code0, int code1, int code2, const int16_t (*fg)[10], const int16_t* fg_sum,
                       int16_t (*history)[10], int16_t* lsf);
void g729a_lsf_spacing(int16_t* buf, int16_t gap);
void g729a_extract_lsf(const int16_t* lsf, const int16_t (*fg)[10], const int16_t* fg_sum_inv,
                       const int16_t (*history)[10], int16_t* out);
void g729a_shift_lsf_history(const int16_t* newest, int16_t (*history)[10]);
void g729a_predict_gain(const int16_t* history, const int16_t* code, int length, int16_t& gcode0,
                        int16_t& exponent);
void g729a_update_gain_history(int16_t* history, int32_t gain_sum);
