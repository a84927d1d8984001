#pragma once
// In-band DTMF on 8000 Hz 16-bit audio: a detector (a Goertzel bank over
// 20 ms blocks, nine frequencies including the 1100 Hz fax calling tone)
// and a generator of the two tones of a key, 10 ms at a time.
//
// Both are members of a call port and run in the RTP thread under
// srv_run_mutex; the detector's gain (setting 37 "dtmf_gain") is read once
// per process and kept.
#include <cstdint>

#include "core/str.h"

class dtmf_detector {
public:
    dtmf_detector() { reset(); }
    void reset();
    // 16-bit little-endian samples; an odd last byte is ignored. Each
    // change of block result is appended to the digits once, when its second
    // block ends.
    void feed(const str& samples);
    str take_digits();
    // The result the last three blocks agree on, else '?'.
    char stable_char() const;

    int32_t samples[160] = {};
    int32_t count = 0;
    str digits;
    int32_t power[9] = {};
    char history[3] = {'?', '?', '?'};

private:
    char classify();
};

class dtmf_generator {
public:
    void reset();
    void restart();
    // 80 samples (160 bytes, little-endian) of the key's two tones, going
    // on without a phase jump while the key stays; silence for a key outside
    // 0..11 ("0"-"9", "*", "#").
    str next_10ms(int key);

    int32_t low_phase = 0;
    int32_t high_phase = 0;
    int32_t key = 0;
};

// Forgets the kept gain so that the setting is read again (tests).
void dtmf_forget_gain();
