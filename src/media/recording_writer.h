#pragma once
// record_file: one recording. 16-bit linear audio at 8000 Hz comes in small
// chunks, is held back briefly (the first 410 bytes are dropped, then about
// 120 ms are delayed), encoded into the file's layout and handed to the
// media file thread in pieces below its 131072-byte limit; close hands over
// the rest with the finish flag and renames the file when a final name is
// set. Used under srv_run_mutex only (RTP thread writes, SIP timer thread
// opens and closes); no lock of its own.
#include <cstdint>
#include <deque>

#include "core/str.h"
#include "media/wav_format.h"

struct gsm_state;

class record_file {
public:
    record_file();
    ~record_file();
    record_file(const record_file&) = delete;
    record_file& operator=(const record_file&) = delete;
    record_file(record_file&& other) noexcept;
    record_file& operator=(record_file&& other) noexcept;

    // Closes a recording in progress first. append_existing: a file that
    // exists and is not empty is continued rather than replaced.
    void open(int port, const str& name, wav_codec codec, int max_seconds, bool append_existing);
    void set_final_name(const str& final_name);
    void write(const str& chunk);
    void close();
    bool is_open() const { return !name.is_empty(); }
    void reset();

    int32_t port = 0;
    int32_t offered = 0;
    int32_t total = 0;
    int32_t max_units = 0;
    int32_t units = 0;
    str name;
    str final_name;
    str pending;
    std::deque<str> delay;
    wav_codec codec = wav_codec::raw;
    bool create = true;
    bool keep_existing = false;
    bool swap = false;
    str gsm_input;
    gsm_state* gsm = nullptr;

private:
    void add(const str& chunk);
};

// The recording layout named by a recording command's text: "true" or
// "gsm" GSM, "linear" 16-bit mono, "linear2" 16-bit stereo, else mu-law.
wav_codec recording_codec_of(const str& text);
