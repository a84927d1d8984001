// G.729A channel state, frame octets and the per-frame sequences the
// transcoding dispatch runs.
#include "media/g729a/g729a.h"

#include <cstring>

#include "media/g729a/g729a_tables.h"

constinit thread_local g729a_state* g729a_current = nullptr;
constinit thread_local int16_t g729a_overflow = 0;
constinit thread_local int16_t g729a_random_seed = 21845;

namespace {

constexpr int16_t initial_lsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};

// Widths of the 11 parameters in frame order.
constexpr int field_bits[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};

template <size_t n>
void fill(int16_t (&a)[n], int16_t v, size_t count = n)
{
    for (size_t i = 0; i < count; i++)
        a[i] = v;
}

}  // namespace

void g729a_init_state(g729a_state& state)
{
    g729a_current = &state;
    std::memcpy(state.prev_lsp, initial_lsp, sizeof initial_lsp);
    std::memcpy(state.dec_prev_lsp, initial_lsp, sizeof initial_lsp);
    fill(state.dec_gain_history, -14336);
    fill(state.enc_gain_history, -14336);
    fill(state.last_lpc, 0);
    state.last_lpc[0] = 4096;
    fill(state.last_reflection, 0);
    state.pf_tilt_memory = 0;
    state.pf_gain = 4096;
    fill(state.dec_output_buffer, 0, 10);

    g729a_state& s = *g729a_current;
    fill(s.dec_excitation_buffer, 0, 154);
    fill(s.synthesis_memory, 0);
    s.dec_pitch_sharpening = 3277;
    s.last_pitch_lag = 60;
    s.last_code_gain = 0;
    s.last_pitch_gain = 0;
    for (auto& row : s.dec_lsf_history)
        std::memcpy(row, g729a_freq_prev_reset, sizeof row);
    s.last_predictor_mode = 0;
    std::memcpy(s.last_good_lsf, g729a_freq_prev_reset, sizeof s.last_good_lsf);

    fill(s.pf_residual_buffer, 0);
    fill(s.pf_scaled_residual_buffer, 0);
    fill(s.pf_synthesis_memory, 0);
    fill(s.output_highpass_memory, 0);
    fill(s.highpass_memory, 0);

    fill(s.speech_buffer, 0);
    fill(s.weighted_buffer, 0, 143);
    fill(s.excitation_buffer, 0, 154);
    fill(s.target_memory, 0);
    fill(s.weighting_memory, 0);
    fill(s.zero_memory, 0);
    s.pitch_sharpening = 3277;
    std::memcpy(s.prev_lsp_q, s.prev_lsp, sizeof s.prev_lsp_q);
    for (auto& row : s.lsf_history)
        std::memcpy(row, g729a_freq_prev_reset, sizeof row);
    for (auto& e : s.excitation_error)
        e = 16384;
    fill(s.enc_params, 0);
}

void g729a_unpack_frame(const uint8_t* octets, int16_t* params)
{
    int bit = 0;
    for (int p = 0; p < 11; p++) {
        int v = 0;
        for (int b = 0; b < field_bits[p]; b++, bit++)
            v = (v << 1) | ((octets[bit >> 3] >> (7 - (bit & 7))) & 1);
        params[p] = int16_t(v);
    }
}

void g729a_pack_frame(const int16_t* params, uint8_t* octets)
{
    std::memset(octets, 0, 10);
    int bit = 0;
    for (int p = 0; p < 11; p++)
        for (int b = field_bits[p] - 1; b >= 0; b--, bit++)
            if ((params[p] >> b) & 1)
                octets[bit >> 3] = uint8_t(octets[bit >> 3] | (0x80 >> (bit & 7)));
}

int16_t g729a_lag_parity(int16_t lag_index)
{
    int sum = 1;
    for (int i = 2; i <= 7; i++)
        sum += (lag_index >> i) & 1;
    return int16_t(sum & 1);
}

void g729a_decode_frame_flags(g729a_state& state, const uint8_t* frame, bool bad_frame,
                              bool parity_error, int16_t* samples)
{
    g729a_unpack_frame(frame, state.dec_params + 1);
    state.dec_params[0] = bad_frame ? 1 : 0;
    state.dec_params[4] = parity_error ? 1 : 0;
    g729a_current = &state;
    g729a_decode_frame();
    g729a_postfilter();
    g729a_postprocess();
    std::memcpy(samples, state.dec_output_buffer + 10, 80 * sizeof(int16_t));
}

void g729a_decode_frame(g729a_state& state, const uint8_t* frame, int16_t* samples)
{
    // The received parity bit is not checked and no frame is ever marked bad.
    g729a_decode_frame_flags(state, frame, false, false, samples);
}

bool g729a_encode_frame(g729a_state& state, const int16_t* samples, uint8_t* frame)
{
    g729a_current = &state;
    std::memcpy(state.new_speech(), samples, 80 * sizeof(int16_t));
    g729a_preprocess(state.new_speech(), 80);
    g729a_encode_frame();
    g729a_pack_frame(state.enc_params, frame);
    return true;
}
