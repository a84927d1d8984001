#pragma once
// The fax records of a call port: fax_modem (T.30 over audio with its
// modems) and fax_session (T.30 over T.38).
//
// Placeholder until the fax subsystem exists (SEAMS.md): fax_modem only
// carries the state that tells the media engine whether a fax runs and never
// leaves idle; fax_session is started and takes pages (fax_start.h), but no
// T.30 engine runs it, so it sends and receives nothing.
#include <cstdint>
#include <vector>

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
    str station_identity;  // the identifier the fax engine announces
    int32_t pages_added = 0;
    int32_t pages_sent = 0;
    int32_t t30_state = 0;
    // Set when the session is started (start_fax, fax_start.h); the T.30
    // engine that would run it is still a placeholder.
    bool started = false;
    bool t38 = false;
    str file;                 // the document to send, or where a received one goes
    std::vector<str> pages;   // coded pages of an outgoing fax, in order
    int64_t total_bytes = 0;

    void reset()
    {
        station_identity = str();
        pages_added = 0;
        pages_sent = 0;
        t30_state = 0;
        started = false;
        t38 = false;
        file = str();
        pages.clear();
        total_bytes = 0;
    }
    // A session with an identifier runs; so does one started without one
    // (a local party with neither display name nor user).
    bool is_idle() const { return !started && station_identity.is_empty(); }
    bool has_more_pages() const { return pages_sent < pages_added; }
    bool has_failed() const { return t30_state >= 19; }
    // One coded page of an outgoing fax of count pages; port names the
    // call port in the log lines (its domain: log_domain).
    void add_page(int port, int log_domain, const str& page, int count);
};
