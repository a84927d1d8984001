#pragma once
// G.711 µ-law and A-law by tables (ITU-T G.711). Empty input gives empty
// output. A-law is never expanded directly: the dispatch goes A-law to
// µ-law to linear and back.
#include <cstdint>

#include "core/str.h"

// 16-bit samples (host order, two bytes each) to one µ-law byte each.
str linear_to_ulaw(const str& samples);
// µ-law bytes to 16-bit samples by the G.711 expansion (0x00 is -32124).
str ulaw_to_linear(const str& bytes);
str ulaw_to_alaw(const str& bytes);
str alaw_to_ulaw(const str& bytes);

uint8_t ulaw_encode_sample(int16_t sample);
int16_t ulaw_decode_byte(uint8_t byte);
uint8_t ulaw_to_alaw_byte(uint8_t byte);
uint8_t alaw_to_ulaw_byte(uint8_t byte);
// Direct A-law expansion and compression, for tests and tools only.
int16_t alaw_decode_byte(uint8_t byte);
uint8_t alaw_encode_sample(int16_t sample);
