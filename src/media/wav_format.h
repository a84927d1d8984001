#pragma once
// RIFF/WAVE files as this system writes and reads them, and helpers that
// work on a whole WAV file held in memory. Numbers in the files are
// little-endian.
//
// A wav_codec names a file layout, not an RTP codec: the two numberings
// overlap (7 is mu-law here and G.729 among codec ids), so they have
// separate types.
#include <cstdint>

#include "core/str.h"

enum class wav_codec : uint8_t {
    raw = 0,             // no header (capture and fax files)
    linear = 1,          // 16-bit, mono, 8000 Hz
    linear_stereo = 2,   // 16-bit, two channels, 8000 Hz (format tag 1)
    ulaw = 7,            // G.711 mu-law, mono, 8000 Hz
    gsm = 49,            // GSM 06.10 in 65-byte WAV49 blocks, mono, 8000 Hz
    dtmf_tone = 254,     // player-only synthetic source
    silence = 255,       // player-only synthetic source
};

constexpr int gsm_wav49_block_bytes = 65;
constexpr int gsm_wav49_block_samples = 320;

// Header length of a code (44, or 60 for GSM); 0 for codes without one.
int wav_header_length(wav_codec code);
// The header with its size fields at 0; empty for codes without one.
str wav_template(wav_codec code);
// The header of a finished file whose data part holds data_bytes bytes: the
// RIFF size counts the pad byte an odd data part is followed by.
str finished_wav_header(wav_codec code, uint32_t data_bytes);
// Header, data and pad byte of a whole file.
str make_wav_file(wav_codec code, const str& data);

// One file's worth of 16-bit samples as 65-byte WAV49 blocks, with one
// fresh coder state; an incomplete last block of samples is dropped.
str encode_gsm_wav49(const str& samples);

// The sample a mu-law byte of a file expands to when files are read.
int16_t wav_ulaw_sample(uint8_t byte);

// Checks for uploaded audio: false when the file is not RIFF/WAVE, when a
// "fmt " chunk fails the test or when the chunk walk meets a damaged chunk.
bool is_playable_wav(const str& file);   // tag 49, 1 (16 bits) or 7; mono; 8000 Hz
bool is_pcm_wav(const str& file);
bool is_ulaw_wav(const str& file);
bool is_stereo_pcm_wav(const str& file);

int wav_duration_seconds(const str& file);
// 16-bit mono files averaged down to 8000 Hz; empty when that cannot be done.
str resample_wav_to_8khz(const str& file);

struct parsed_wav {
    int tag = 0;        // low byte of the format tag
    int channels = 0;   // low byte of the channel count
    str data;
};
parsed_wav parse_wav(const str& file);

struct decoded_wav {
    str samples;   // 16-bit little-endian
    bool truncated = false;
};
decoded_wav decode_wav_to_linear(const str& file, int limit);

// Target gets first's data then second's, when both have the same layout;
// otherwise nothing is written and the reason is logged.
void append_wav_files(const str& target, const str& first, const str& second);
