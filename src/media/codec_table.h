#pragma once
// The codec table: the built-in codecs with their names and payload types.
//
// Placeholder until the codecs exist (SEAMS.md): nothing is registered.

// Once, at start-up, before the threads start.
void init_codec_table();
