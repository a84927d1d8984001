#pragma once
// conference_mixer: the audio of the ports that share a conference number.
// Every 20 ms, on the RTP thread's timer queue, it takes two 10 ms frames
// from each member's queue, adds the announcement being played, and hands
// each member the sum without its own voice through the member port's relay
// slot of kind 2 (source: the port itself, 16-bit linear); the recordings of
// the conference get the whole sum.
//
// The conference table maps the number to its mixer; set_conference
// (rtp_destinations.h) makes and removes entries. Locking: everything here
// runs under srv_run_mutex (ticks and the receive path in the RTP thread,
// commands and set_conference in the SIP timer thread); there is no lock of
// its own. A tick names its conference by number, so a conference removed
// while its tick waits is simply not found.
#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "media/audio_player.h"
#include "media/recording_writer.h"

constexpr int conference_ring_size = 8;
// More queued frames than this and a member's further input is dropped.
constexpr int conference_queue_limit = 5;

struct conference_member {
    int32_t read_pos = 0;    // next frame to mix
    int32_t write_pos = 0;   // next slot to fill
    str ring[conference_ring_size];
    str current;             // this member's frame in the mix being built
    int32_t input_level = 0;    // smoothed peak of its own audio
    int32_t output_level = 0;   // smoothed peak of what it is sent
    int32_t noise_floor = 1024;

    int queued() const { return (write_pos - read_pos) & (conference_ring_size - 1); }
};

struct conference_recording {
    str file_name;
    record_file file;
    int32_t codec = 0;
    int32_t max_length = 0;   // seconds; 0 none
    bool append = false;
};

class conference_mixer {
public:
    conference_mixer(int32_t log_domain, uint32_t number);
    conference_mixer(const conference_mixer&) = delete;
    conference_mixer& operator=(const conference_mixer&) = delete;

    // Port indices outside 0..1023 are ignored. The first member starts the
    // clock (first tick 20 ms later); the last one leaving stops it.
    void add_member(int index);
    void remove_member(int index);
    // One decoded frame of a member: gated against the member's noise floor
    // and queued while it holds 5 frames or fewer.
    void add_input(int index, const str& frame);
    // Drops the member's queue and levels; its noise floor stays.
    void clear_input(int index);
    // Plays the names one after another; while one plays, they are queued.
    void play_announcement(const str& names);
    // An empty file name closes and removes the recording of that key.
    void set_recording(const str& key, const str& file_name, int codec, int max_length, bool append);
    void end_recordings();
    // One 10 ms step: sum, announcement, each member's frame, recordings.
    void mix_10ms();
    // Advances the 20 ms grid and arms the tick; a late grid restarts now.
    void schedule();
    static void on_tick(int number);

    uint32_t number = 0;
    timeout tick;
    time_ns next_tick;
    audio_player announcement;
    str pending_announcements;
    bool muted = false;
    int32_t log_domain = 0;
    std::map<int32_t, conference_member> members;
    std::map<str, conference_recording> recordings;
};

// The conference of that number, or nullptr.
conference_mixer* find_conference(uint32_t number);
// Makes the conference when it is missing (with that log domain).
conference_mixer& take_conference(uint32_t number, int32_t log_domain);
// Ends the conference's recordings and removes it.
void remove_conference(uint32_t number);

// The clock of the mixers (monotonic); tests may replace it.
using conference_clock_fn = time_ns (*)();
void set_conference_clock(conference_clock_fn clock);

// The largest sample of a frame, 0 when none is positive.
int32_t frame_peak(const str& frame);
