#pragma once
// Transcoding between RTP payloads and the system's audio frames (16-bit
// linear samples at 8000 Hz, mono, host order, two bytes each in a str).
//
// A codec_context holds the state each codec carries from packet to packet
// for one stream; each call port and each RTP input port has its own. It is
// used by the thread that owns the port under srv_run_mutex and has no lock.
// Copying a context gives fresh states (never the source's).
#include <memory>

#include "core/str.h"
#include "media/codecs/g722.h"
#include "media/codecs/g726.h"
#include "media/g729a/g729a.h"

struct gsm_state;
struct opus_pair;

// Every state is made on first use, for the codec a stream really uses: a
// call port holds three contexts, and with all states built in each (two
// G.729A states alone take 6.6 KB) the 1024 ports would cost most of their
// memory on codecs that almost no call uses. A state that does not exist
// yet reads as a fresh one.
struct codec_context {
    gsm_state* gsm_decoder = nullptr;
    gsm_state* gsm_encoder = nullptr;
    str gsm_pending;   // samples short of a 160-sample GSM frame
    str gsm_decoded;   // decoded GSM samples not yet handed out
    std::unique_ptr<g726_state> g726_encoder;
    std::unique_ptr<g726_state> g726_decoder;
    std::unique_ptr<g729a_state> g729a_encoder;
    std::unique_ptr<g729a_state> g729a_decoder;
    std::unique_ptr<g722_state> g722;
    opus_pair* opus = nullptr;

    codec_context();
    codec_context(const codec_context& other);
    codec_context& operator=(const codec_context&) = delete;
    ~codec_context();

    // GSM, G.729A and Opus start over; the G.726 and G.722 states and the
    // GSM buffers keep their contents.
    void reset();
    // At the start of a talk-spurt, before its first samples are encoded.
    void reset_encoder(int codec);
    // Samples per frame at 8000 Hz of an Opus packet; 0 when unreadable.
    int opus_samples(const str& payload) const;
    // Whether the next Opus decode asks for forward error correction.
    bool opus_fec_pending() const;
    // Bytes of the states made so far (the memory report and its tests).
    size_t state_bytes() const;
};

// One payload to samples. whole matters for GSM only: unset hands out 10 ms
// per call and keeps the rest for the next call (with an empty payload).
str decode_audio(codec_context& context, int codec, const str& payload, bool whole);
// Samples to one payload, possibly empty (GSM and Opus wait for a whole
// frame; G.729A drops samples short of one).
str encode_audio(codec_context& context, int codec, const str& samples);
// encode_audio of silence (all-zero samples): the same payload, and the same
// effect on the context. A relay whose peer sends nothing sends silence on
// every tick, and G.711 of silence is the same bytes every time: those are
// made once per length and shared.
str encode_silence(codec_context& context, int codec, const str& silence);
