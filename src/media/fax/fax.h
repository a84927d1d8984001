#pragma once
// The fax records of a call port: fax_modem (T.30 over audio with its
// modems) and fax_session (T.30 over T.38).
//
// Placeholder until the fax subsystem exists (SEAMS.md): both records only
// carry the state that tells the media engine whether a fax runs, and no fax
// is ever started, so both always read idle.
#include <cstdint>

#include "core/str.h"

struct fax_modem {
    int32_t state = 0;  // 0 idle
    bool gap_mark = false;

    void reset()
    {
        state = 0;
        gap_mark = false;
    }
    bool is_idle() const { return state == 0; }
    bool is_receiving() const { return state == 3 || state == 4 || state == 7 || state == 8; }
    bool gap_in_page() const { return state == 7 && gap_mark; }
    // The modem's line signal, count samples (placeholder: silence, as no
    // modem ever leaves the idle state).
    str next_samples(int count) const { return str(static_cast<unsigned char>(0), count > 0 ? 2 * count : 0); }
    // Received audio of the line; gap: audio went missing before it.
    // Placeholder: only the gap mark is kept (nothing is demodulated).
    void receive_audio(const str& audio, bool gap)
    {
        (void)audio;
        if (gap)
            gap_mark = true;
    }
};

struct fax_session {
    str station_identity;  // empty while no fax is set up
    int32_t pages_added = 0;
    int32_t pages_sent = 0;
    int32_t t30_state = 0;

    void reset()
    {
        station_identity = str();
        pages_added = 0;
        pages_sent = 0;
        t30_state = 0;
    }
    bool is_idle() const { return station_identity.is_empty(); }
    bool has_more_pages() const { return pages_sent < pages_added; }
    bool has_failed() const { return t30_state >= 19; }
};
