// Placeholder; see g729a.h and SEAMS.md.
#include "media/g729a/g729a.h"

void g729a_init_state(g729a_state& state) { state.initialised = true; }

bool g729a_encode_frame(g729a_state&, const int16_t*, uint8_t*) { return false; }

void g729a_decode_frame(g729a_state&, const uint8_t*, int16_t* samples)
{
    for (int i = 0; i < 80; i++)
        samples[i] = 0;
}
