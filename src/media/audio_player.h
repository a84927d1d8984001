#pragma once
// audio_player turns a source name into 16-bit linear audio at 8000 Hz in
// host order, a requested number of bytes at a time: a WAV file (read into
// the WAV cache by the media file thread, decoded from the player's own
// copy), "space" and a count of tenths of a second for silence, "dtmf:" and
// a key for a tone, or "$s/" with a language and a base64 text for a file
// of synthesised speech. audio_source is the music on hold of a port: a file
// looped through its own player, or an RTP input port.
//
// Both are used under srv_run_mutex only (the RTP thread for audio, the SIP
// timer thread for commands) and have no lock of their own.
#include <cstdint>
#include <map>

#include "core/str.h"
#include "media/quality/dtmf.h"
#include "media/wav_format.h"

struct gsm_state;

class audio_player {
public:
    audio_player();
    ~audio_player();
    audio_player(const audio_player&) = delete;
    audio_player& operator=(const audio_player&) = delete;

    void open(const str& name, bool long_cache);
    void close();
    void reset();
    // len bytes of audio; empty at the end of the source.
    str read(int len);
    void set_speed(int value);
    void skip_ms(int ms);
    int position_ms() const;
    int length_ms() const;
    void rewind();
    bool is_open() const { return !name.is_empty(); }
    bool is_ready() const { return is_open() && loaded; }

    str name;
    str contents;
    bool loaded = false;
    int32_t data_size = 0;
    int32_t data_offset = 0;
    int32_t position = 0;
    int32_t speed = 1;
    int32_t codec = 0;   // the file's format tag (low byte), 254 tone, 255 silence
    str decoded;
    bool swap = false;
    gsm_state* gsm = nullptr;
    dtmf_generator tone;
    int32_t key = 0;

private:
    void load();
    void advance(int64_t bytes);
};

class audio_source {
public:
    enum kind_value : int32_t { file_source = 0, rtp_source = 2 };

    // key: the position key (call ports pass their index); mode: "" a
    // start in step with the process clock, "begin", "last", else none.
    void open(int key, const str& spec, const str& mode);
    void close();
    // Exactly len bytes.
    str get(int len);

    int32_t kind = file_source;
    str spec;
    uint16_t rtp_position = 0;
    audio_player player;
    str mode;
    int32_t rtp_port = 0;
    int32_t key = 0;
};

// The last position (ms) a file source of each key delivered.
extern std::map<int, int>& audio_source_positions;
