#pragma once
// tone_detector: hears busy, reorder and dial tones in the decoded audio a
// call port receives, for gateways that play a tone instead of sending BYE.
//
// One per call port, fed by the RTP thread (srv_run_mutex held) with each
// received packet's audio; blocks of 80 ms go through seven Goertzel
// filters in integer arithmetic, and the detector latches once it has
// heard one tone for about three seconds or a tone that comes and goes in
// a busy rhythm. No allocation: it runs for every packet of such a port.
#include <cstdint>

#include "core/str.h"

constexpr int tone_block_samples = 640;  // 80 ms at 8000 Hz
constexpr int tone_filter_count = 7;

struct tone_detector {
    int32_t samples[tone_block_samples] = {};
    int32_t count = 0;
    int32_t energy[tone_filter_count] = {};
    int32_t run = 0;
    int32_t changes = 0;
    int32_t max_changes = 5;
    int32_t threshold = 50;
    char last = 'n';
    bool detected = false;

    // The state of a port that is set up: nothing heard, default limits.
    void reset();
    void configure(int32_t repeat, int32_t level)
    {
        max_changes = repeat;
        threshold = level;
    }
    bool tone_detected() const { return detected; }
};

// Feeds 16-bit little-endian samples at 8000 Hz (an odd last byte is
// ignored); true once a tone was detected, and from then on without
// looking at the audio.
bool detect_constant_tone(tone_detector& detector, const str& audio);
// The class of the full block in samples: '0'..'4' one of the single
// tones 350, 400, 425, 440, 450 Hz; 'd' the 480 plus 620 Hz pair; 's'
// silence; 'n' anything else.
char classify_tone_block(tone_detector& detector);
// The filter energies of the block in samples into energy.
void tone_filter_block(tone_detector& detector);

// The process-wide copy of setting tone_gain (256 = unity): read on the
// detector's first use and again while it is 0. Tests set it back to 0 to
// make the detector read the setting anew.
extern int32_t tone_gain_copy;
