#pragma once
// G.729 Annex A: one 10-byte frame per 80 samples.
//
// Placeholder until the G.729A codec exists (SEAMS.md): the state holds
// nothing, encoding gives no frame and decoding gives 80 samples of silence
// per frame, so that the media clock keeps its pace.
#include <cstdint>

struct g729a_state {
    bool initialised = false;
};

void g729a_init_state(g729a_state& state);
// 80 samples to 10 bytes; false when no frame was coded.
bool g729a_encode_frame(g729a_state& state, const int16_t* samples, uint8_t* frame);
// 10 bytes to 80 samples.
void g729a_decode_frame(g729a_state& state, const uint8_t* frame, int16_t* samples);
