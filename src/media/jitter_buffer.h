#pragma once
// The reorder buffer of a call port between the RTP receive path and the
// local consumers of the peer's audio (DTMF and tone detection, recordings
// and listeners, conferences, the audio fax receiver).
//
// It is not a play-out buffer with a clock: a packet is played (decoded to
// 16-bit linear audio at 8000 Hz) as soon as its direct successor is
// buffered, so the newest packet always waits for the next one. Duplicates
// of the last four played packets are ignored. RFC 4733 events are turned
// into the tones of their keys so that the consumers hear them. Relaying to
// other ports does not pass through here.
//
// A member of the call port; used only by the RTP thread under
// srv_run_mutex, with no lock of its own. The port's decoder state and its
// learned telephone-event payload type are the port's, handed in by the
// receive path.
#include <cstdint>

#include "core/str.h"
#include "media/quality/dtmf.h"

struct codec_context;

struct jitter_entry {
    int32_t seq = 0;      // extended RTP sequence number
    int32_t codec = -1;   // codec id
    str payload;          // decrypted RTP payload
    uint32_t timestamp = 0;  // RTP timestamp (one for all packets of an RFC 4733 event)
};

struct jitter_buffer {
    static constexpr int capacity = 4;
    // The largest tone one event packet synthesises (32 frames of 10 ms).
    static constexpr int max_tone_bytes = 5119;

    jitter_entry jitter_entries[capacity];
    uint32_t jitter_count = 0;          // entries in use; entry 0 the oldest
    int32_t played_seqs[capacity] = {};  // the last played, oldest first
    int32_t played_count = 0;
    int32_t event_tone_samples = 0;     // tone synthesised for the current event
    dtmf_generator event_tone;
    // The event being synthesised (key, RTP timestamp, last duration, end
    // bit seen), so a new event starts its tone from zero rather than only
    // past the length of the one before it, and the packets of one event
    // give its tone once, whatever voice packets come between them.
    int32_t event_tone_key = -1;
    uint32_t event_tone_timestamp = 0;
    int32_t event_tone_duration = 0;
    bool event_tone_ended = false;

    // Empties the buffer, forgets the played packets and the event tone
    // (port set-up).
    void clear();

    // Takes one received packet (timestamp: its RTP timestamp). reset: the
    // first packet of a new stream (what was buffered is dropped unplayed).
    // Appends the audio played out because of this packet to audio; sets
    // gap when audio went missing: a lost packet had to be skipped, or a
    // stale packet discarded.
    void run_through_jitter_buffer(codec_context& decode_codec, int32_t event_payload_type, int32_t seq,
                                   int codec, const str& payload, uint32_t timestamp, bool reset, str& audio,
                                   bool& gap);

    // Plays out the first n entries (n is clamped to what is buffered) and
    // returns their audio.
    str flush_jitter_buffer(codec_context& decode_codec, int32_t event_payload_type, int n);

private:
    // A new stream: what was buffered is dropped unplayed, the played list
    // forgotten.
    void drop_stream();
    bool was_played(int32_t seq) const;
    void remember_played(int32_t seq);
    void drop_first();
    void synthesise_event(const str& payload, uint32_t timestamp, str& out);
};
