#pragma once
// tone_detector: the call-progress tone detector of a call port, fed with
// the decoded received audio.
//
// Placeholder until the SIP user agent builds it (SEAMS.md): it keeps its
// configuration and never reports a tone.
#include <cstdint>

#include "core/str.h"

struct tone_detector {
    int32_t repeat_count = 5;
    int32_t threshold = 50;
    bool detected = false;

    void reset() { detected = false; }
    void configure(int32_t repeat, int32_t level)
    {
        repeat_count = repeat;
        threshold = level;
    }
    bool tone_detected() const { return detected; }
    // Feeds decoded received audio (16-bit, 8000 Hz); true once a constant
    // tone has been heard. Placeholder: hears nothing.
    bool detect_constant_tone(const str& samples)
    {
        (void)samples;
        return detected;
    }
};
