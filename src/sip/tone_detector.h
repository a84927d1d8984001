#pragma once
// tone_detector: the call-progress tone detector of a call port, fed with
// the decoded received audio.
//
// Placeholder until the SIP user agent builds it (SEAMS.md): it keeps its
// configuration and never reports a tone.
#include <cstdint>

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
};
