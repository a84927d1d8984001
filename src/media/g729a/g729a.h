#pragma once
// G.729 Annex A (CS-ACELP, 8 kbit/s): 80 samples of 16-bit linear audio at
// 8000 Hz per 10-octet frame.
//
// Threading: every codec routine works on the record g729a_current designates
// and takes no state argument, so the codec is not reentrant. The media code
// runs it under srv_run_mutex; the process-wide variables are per thread so
// that benchmarks and tests that drive separate channel states on several
// threads never see one another's current record.
#include <cstdint>

// Everything the codec carries from one frame to the next, for both
// directions (a record is used for one direction only). Views into the
// buffers are fixed offsets, so a record holds no pointer into itself.
struct g729a_state {
    int16_t dec_lpc[22];
    int16_t dec_params[12];  // [0] bad-frame indicator, [4] parity-error flag
    int16_t dec_pitch_lags[2];
    int16_t dec_output_buffer[90];  // 10 samples of history, then the frame
    int16_t enc_params[11];
    int16_t speech_buffer[240];
    int16_t weighted_buffer[223];
    int16_t excitation_buffer[234];
    int16_t prev_lsp[10];
    int16_t prev_lsp_q[10];
    int16_t target_memory[10];
    int16_t weighting_memory[10];
    int16_t zero_memory[10];
    int16_t pitch_sharpening;
    int16_t dec_excitation_buffer[234];
    int16_t dec_prev_lsp[10];
    int16_t synthesis_memory[10];
    int16_t dec_pitch_sharpening;
    int16_t last_pitch_lag;
    int16_t last_code_gain;
    int16_t last_pitch_gain;
    int16_t last_lpc[11];
    int16_t last_reflection[2];
    int16_t dec_lsf_history[4][10];
    int16_t last_predictor_mode;
    int16_t last_good_lsf[10];
    int16_t output_highpass_memory[6];
    int16_t pf_residual_buffer[183];
    int16_t pf_scaled_residual_buffer[183];
    int16_t pf_synthesis_memory[10];
    int16_t pf_tilt_memory;
    int16_t pf_gain;
    int16_t highpass_memory[6];
    int16_t dec_gain_history[4];
    int16_t enc_gain_history[4];
    int16_t lsf_history[4][10];
    int32_t excitation_error[4];

    int16_t* frame_speech() { return speech_buffer + 120; }
    int16_t* lpc_window() { return speech_buffer; }
    int16_t* new_speech() { return speech_buffer + 160; }
    int16_t* weighted_speech() { return weighted_buffer + 143; }
    int16_t* excitation() { return excitation_buffer + 154; }
    int16_t* dec_excitation() { return dec_excitation_buffer + 154; }
    int16_t* pf_residual() { return pf_residual_buffer + 143; }
    int16_t* pf_scaled_residual() { return pf_scaled_residual_buffer + 143; }
};

extern constinit thread_local g729a_state* g729a_current;
extern constinit thread_local int16_t g729a_overflow;
extern constinit thread_local int16_t g729a_random_seed;

// Makes the record current and gives it its initial values.
void g729a_init_state(g729a_state& state);

// Frame octets <-> the 11 parameters, in RFC 3551 bit order. Every bit
// pattern is a frame; packing expects each parameter within its width.
void g729a_unpack_frame(const uint8_t* octets, int16_t* params);
void g729a_pack_frame(const int16_t* params, uint8_t* octets);
// The parity bit the encoder sends for a subframe-1 lag index.
int16_t g729a_lag_parity(int16_t lag_index);

// Input high-pass of the 80 new samples, then the coding of the frame into
// enc_params, on the current record.
void g729a_preprocess(int16_t* samples, int count);
void g729a_encode_frame();

// Decoder, post-filter and output high-pass on the current record.
void g729a_decode_frame();
void g729a_postfilter();
void g729a_postprocess();

// The per-frame sequences of the transcoding dispatch. Decoding ignores the
// parity bit and never marks a frame bad; encoding always gives a frame.
bool g729a_encode_frame(g729a_state& state, const int16_t* samples, uint8_t* frame);
void g729a_decode_frame(g729a_state& state, const uint8_t* frame, int16_t* samples);
// Decoding with the bad-frame indicator and the parity-error flag given, for
// the conformance vectors of frame erasure and parity errors.
void g729a_decode_frame_flags(g729a_state& state, const uint8_t* frame, bool bad_frame,
                              bool parity_error, int16_t* samples);
