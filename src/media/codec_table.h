#pragma once
// The codec table: the built-in codecs with their names and payload types.
//
// Placeholder until the codecs exist (SEAMS.md): nothing is registered.

#include <cstdint>

// Once, at start-up, before the threads start.
void init_codec_table();

// Rebuilds the codec preference list from the server half's copy of
// codec_preference (placeholder: counts the rebuilds).
void init_codec_preference();
extern int64_t codec_preference_builds;
