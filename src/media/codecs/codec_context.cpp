#include "media/codecs/codec_context.h"

#include <cstring>
#include <vector>

#include <gsm.h>
#include <opus/opus.h>

#include "media/codec_table.h"
#include "media/codecs/g711.h"

struct opus_pair {
    int references = 1;
    str pending_input;
    bool decode_fec_pending = true;
    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
};

namespace {

constexpr int gsm_frame_bytes = 33;
constexpr int gsm_wav49_block = 65;
constexpr int gsm_frame_samples = 160;
constexpr int opus_frame_samples = 160;
constexpr int opus_max_packet = 512;
constexpr int opus_max_decode = 320;

opus_pair* opus_create()
{
    opus_pair* pair = new opus_pair;
    int error = 0;
    pair->encoder = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
    pair->decoder = opus_decoder_create(8000, 1, &error);
    if (pair->encoder)
        opus_encoder_ctl(pair->encoder, OPUS_SET_COMPLEXITY(1));
    return pair;
}

void opus_release(opus_pair* pair)
{
    if (!pair || --pair->references > 0)
        return;
    if (pair->decoder)
        opus_decoder_destroy(pair->decoder);
    if (pair->encoder)
        opus_encoder_destroy(pair->encoder);
    delete pair;
}

void opus_reset(opus_pair* pair)
{
    if (pair->encoder)
        opus_encoder_init(pair->encoder, 8000, 1, OPUS_APPLICATION_VOIP);
    if (pair->decoder)
        opus_decoder_init(pair->decoder, 8000, 1);
}

// The GSM and Opus states are made on first use: most of the 2048 contexts
// of the call ports never see either codec, and making them all up front
// costs seconds and hundreds of megabytes at start.
void gsm_drop(gsm_state*& state)
{
    if (state)
        gsm_destroy(state);
    state = nullptr;
}

gsm_state* gsm_of(gsm_state*& state)
{
    if (!state)
        state = gsm_create();
    return state;
}

opus_pair* opus_of(opus_pair*& pair)
{
    if (!pair)
        pair = opus_create();
    return pair;
}

// The G.726, G.722 and G.729A states, made and initialised on first use.
g726_state& g726_of(std::unique_ptr<g726_state>& state)
{
    if (!state) {
        state = std::make_unique<g726_state>();
        g726_init(*state);
    }
    return *state;
}

g722_state& g722_of(std::unique_ptr<g722_state>& state)
{
    if (!state) {
        state = std::make_unique<g722_state>();
        g722_init(*state);
    }
    return *state;
}

g729a_state& g729a_of(std::unique_ptr<g729a_state>& state)
{
    if (!state) {
        state = std::make_unique<g729a_state>();
        g729a_init_state(*state);
    }
    return *state;
}

int16_t sample_at(const unsigned char* p, int i)
{
    int16_t s;
    std::memcpy(&s, p + 2 * i, 2);
    return s;
}

void put_sample(unsigned char* p, int i, int16_t s) { std::memcpy(p + 2 * i, &s, 2); }

str decode_l16(const str& payload, bool little_endian)
{
    int n = payload.length() / 2;
    if (n <= 0)
        return payload.is_empty() ? payload : str();
    str out;
    const unsigned char* in = payload.bytes();
    unsigned char* o = out.writable(2 * n);
    for (int i = 0; i < n; i++) {
        uint16_t v = little_endian ? uint16_t(in[2 * i] | in[2 * i + 1] << 8) : uint16_t(in[2 * i] << 8 | in[2 * i + 1]);
        put_sample(o, i, int16_t(v));
    }
    return out;
}

str encode_l16(const str& samples, bool little_endian)
{
    int n = samples.length() / 2;
    if (n <= 0)
        return samples.is_empty() ? samples : str();
    str out;
    const unsigned char* in = samples.bytes();
    unsigned char* o = out.writable(2 * n);
    for (int i = 0; i < n; i++) {
        uint16_t v = uint16_t(sample_at(in, i));
        o[2 * i] = uint8_t(little_endian ? v & 0xFF : v >> 8);
        o[2 * i + 1] = uint8_t(little_endian ? v >> 8 : v & 0xFF);
    }
    return out;
}

str decode_gsm(codec_context& c, const str& payload, bool whole)
{
    int n = payload.length();
    if (n > 0) {
        std::vector<gsm_signal> samples;
        const unsigned char* in = payload.bytes();
        if (n % gsm_frame_bytes == 0) {
            for (int f = 0; f < n / gsm_frame_bytes; f++) {
                samples.resize(samples.size() + gsm_frame_samples);
                gsm_decode(gsm_of(c.gsm_decoder), const_cast<gsm_byte*>(in + f * gsm_frame_bytes),
                           samples.data() + samples.size() - gsm_frame_samples);
            }
        } else {
            // WAV49 blocks: two frames in 65 bytes, the first from byte 0,
            // the second from byte 33. The option is on only for the block,
            // so the decoder state is shared with plain frames.
            int one = 1, zero = 0;
            for (int b = 0; b < n / gsm_wav49_block; b++) {
                gsm_option(gsm_of(c.gsm_decoder), GSM_OPT_WAV49, &one);
                gsm_option(gsm_of(c.gsm_decoder), GSM_OPT_FRAME_INDEX, &zero);
                samples.resize(samples.size() + 2 * gsm_frame_samples);
                gsm_signal* out = samples.data() + samples.size() - 2 * gsm_frame_samples;
                const unsigned char* block = in + b * gsm_wav49_block;
                gsm_decode(gsm_of(c.gsm_decoder), const_cast<gsm_byte*>(block), out);
                gsm_decode(gsm_of(c.gsm_decoder), const_cast<gsm_byte*>(block + gsm_frame_bytes), out + gsm_frame_samples);
                gsm_option(gsm_of(c.gsm_decoder), GSM_OPT_WAV49, &zero);
            }
        }
        c.gsm_decoded = str(reinterpret_cast<const unsigned char*>(samples.data()), int(samples.size() * 2));
    }
    if (whole) {
        str out = c.gsm_decoded;
        c.gsm_decoded.clear();
        return out;
    }
    constexpr int ten_ms_bytes = 160;
    if (c.gsm_decoded.length() <= ten_ms_bytes) {
        str out = c.gsm_decoded;
        c.gsm_decoded.clear();
        return out;
    }
    str out = c.gsm_decoded.left(ten_ms_bytes);
    c.gsm_decoded = c.gsm_decoded.substr_from(ten_ms_bytes);
    return out;
}

str encode_gsm(codec_context& c, const str& samples)
{
    c.gsm_pending.append(samples.left(samples.length() & ~1));
    int frames = c.gsm_pending.length() / (2 * gsm_frame_samples);
    if (frames == 0)
        return str();
    str out;
    unsigned char* o = out.writable(frames * gsm_frame_bytes);
    gsm_signal frame[gsm_frame_samples];
    const unsigned char* in = c.gsm_pending.bytes();
    for (int f = 0; f < frames; f++) {
        std::memcpy(frame, in + f * 2 * gsm_frame_samples, sizeof frame);
        gsm_encode(gsm_of(c.gsm_encoder), frame, o + f * gsm_frame_bytes);
    }
    c.gsm_pending = c.gsm_pending.substr_from(frames * 2 * gsm_frame_samples);
    return out;
}

str decode_opus(codec_context& c, const str& payload)
{
    opus_pair* pair = opus_of(c.opus);
    bool fec = pair->decode_fec_pending;
    pair->decode_fec_pending = false;
    if (!pair->decoder)
        return str();
    opus_int16 pcm[opus_max_decode];
    int n = opus_decode(pair->decoder, payload.is_empty() ? nullptr : payload.bytes(), payload.length(), pcm,
                        opus_max_decode, fec ? 1 : 0);
    if (n <= 0)
        return str();
    return str(reinterpret_cast<const unsigned char*>(pcm), n * 2);
}

str encode_opus(codec_context& c, const str& samples)
{
    opus_pair* pair = opus_of(c.opus);
    pair->pending_input.append(samples.left(samples.length() & ~1));
    if (pair->pending_input.length() < 2 * opus_frame_samples || !pair->encoder)
        return str();
    opus_int16 frame[opus_frame_samples];
    std::memcpy(frame, pair->pending_input.bytes(), sizeof frame);
    pair->pending_input = pair->pending_input.substr_from(2 * opus_frame_samples);
    unsigned char packet[opus_max_packet];
    int n = opus_encode(pair->encoder, frame, opus_frame_samples, packet, opus_max_packet);
    if (n <= 0)
        return str();
    return str(packet, n);
}

// G.726-32 code words, two per octet: RFC 3551 puts the first in the low
// nibble, ITU-T I.366.2 (the AAL2 name) in the high nibble.
str decode_g726(codec_context& c, const str& payload, bool first_high)
{
    int n = payload.length();
    if (n <= 0)
        return str();
    str out;
    const unsigned char* in = payload.bytes();
    unsigned char* o = out.writable(4 * n);
    for (int i = 0; i < n; i++) {
        int first = first_high ? in[i] >> 4 : in[i] & 15;
        int second = first_high ? in[i] & 15 : in[i] >> 4;
        put_sample(o, 2 * i, g726_decode(g726_of(c.g726_decoder), first));
        put_sample(o, 2 * i + 1, g726_decode(g726_of(c.g726_decoder), second));
    }
    return out;
}

// An odd final sample is dropped: every caller hands over 10 or 20 ms.
str encode_g726(codec_context& c, const str& samples, bool first_high)
{
    int n = samples.length() / 4;
    if (n <= 0)
        return str();
    str out;
    const unsigned char* in = samples.bytes();
    unsigned char* o = out.writable(n);
    for (int i = 0; i < n; i++) {
        int first = g726_encode(g726_of(c.g726_encoder), sample_at(in, 2 * i));
        int second = g726_encode(g726_of(c.g726_encoder), sample_at(in, 2 * i + 1));
        o[i] = uint8_t(first_high ? first << 4 | second : second << 4 | first);
    }
    return out;
}

str decode_g722(codec_context& c, const str& payload)
{
    int n = payload.length();
    if (n <= 0)
        return str();
    std::vector<int16_t> samples(static_cast<size_t>(n));
    g722_decode(g722_of(c.g722), payload.bytes(), size_t(n), samples.data());
    return str(reinterpret_cast<const unsigned char*>(samples.data()), 2 * n);
}

str encode_g722(codec_context& c, const str& samples)
{
    int n = samples.length() / 2;
    if (n <= 0)
        return str();
    std::vector<int16_t> in(static_cast<size_t>(n));
    std::memcpy(in.data(), samples.bytes(), size_t(n) * 2);
    str out;
    g722_encode(g722_of(c.g722), in.data(), size_t(n), out.writable(n));
    return out;
}

str decode_g729(codec_context& c, const str& payload)
{
    int frames = payload.length() / 10;
    if (frames <= 0)
        return str();
    str out;
    unsigned char* o = out.writable(frames * 160);
    int16_t block[80];
    g729a_state& decoder = g729a_of(c.g729a_decoder);
    for (int f = 0; f < frames; f++) {
        g729a_decode_frame(decoder, payload.bytes() + 10 * f, block);
        std::memcpy(o + 160 * f, block, sizeof block);
    }
    return out;
}

str encode_g729(codec_context& c, const str& samples)
{
    int frames = samples.length() / 160;
    str out;
    int16_t block[80];
    uint8_t frame[10];
    for (int f = 0; f < frames; f++) {
        std::memcpy(block, samples.bytes() + 160 * f, sizeof block);
        if (g729a_encode_frame(g729a_of(c.g729a_encoder), block, frame))
            out.append_bytes(frame, 10);
    }
    return out;
}

}  // namespace

codec_context::codec_context() = default;

codec_context::codec_context(const codec_context&) : codec_context() {}

codec_context::~codec_context()
{
    opus_release(opus);
    gsm_drop(gsm_decoder);
    gsm_drop(gsm_encoder);
}

void codec_context::reset()
{
    gsm_drop(gsm_decoder);
    gsm_drop(gsm_encoder);
    // Starting over is what a fresh state does; the memory goes back too.
    g729a_encoder.reset();
    g729a_decoder.reset();
    if (opus)
        opus_reset(opus);
}

void codec_context::reset_encoder(int codec)
{
    switch (codec) {
    case codec_gsm:
        gsm_drop(gsm_encoder);
        break;
    case codec_g729:
        if (g729a_encoder)
            g729a_init_state(*g729a_encoder);
        break;
    case codec_opus:
        opus_of(opus)->decode_fec_pending = true;
        break;
    default:
        break;  // the other codecs carry nothing across a talk-spurt
    }
}

int codec_context::opus_samples(const str& payload) const
{
    if (payload.is_empty())
        return 0;
    int n = opus_packet_get_samples_per_frame(payload.bytes(), 8000);
    return n < 0 ? 0 : n;
}

size_t codec_context::state_bytes() const
{
    return (g726_encoder ? sizeof(g726_state) : 0) + (g726_decoder ? sizeof(g726_state) : 0) +
           (g729a_encoder ? sizeof(g729a_state) : 0) + (g729a_decoder ? sizeof(g729a_state) : 0) +
           (g722 ? sizeof(g722_state) : 0);
}

bool codec_context::opus_fec_pending() const { return !opus || opus->decode_fec_pending; }

str decode_audio(codec_context& c, int codec, const str& payload, bool whole)
{
    switch (codec) {
    case codec_internal:
        return payload;
    case codec_l16:
    case codec_l16b:
        return decode_l16(payload, false);
    case codec_l16l:
        return decode_l16(payload, true);
    case codec_gsm:
        return decode_gsm(c, payload, whole);
    case codec_g729:
        return decode_g729(c, payload);
    case codec_opus:
        return decode_opus(c, payload);
    case codec_pcma:
        return ulaw_to_linear(alaw_to_ulaw(payload));
    case codec_g726_32:
        return decode_g726(c, payload, false);
    case codec_aal2_g726_32:
        return decode_g726(c, payload, true);
    case codec_g722:
        return decode_g722(c, payload);
    case codec_cn:
        return str();
    default:
        // PCMU, telephone-event and every later name: a stream of an
        // unknown codec is heard as µ-law rather than not at all.
        return ulaw_to_linear(payload);
    }
}

str encode_audio(codec_context& c, int codec, const str& samples)
{
    // Samples waiting for a GSM frame are dropped when the stream changes
    // codec; the L16 branches only when they are given samples.
    bool l16 = codec == codec_l16 || codec == codec_l16l || codec == codec_l16b;
    if (codec != codec_gsm && codec != codec_opus && codec != codec_g722 && (!l16 || !samples.is_empty()))
        c.gsm_pending.clear();
    switch (codec) {
    case codec_internal:
        return samples;
    case codec_l16:
    case codec_l16b:
        return encode_l16(samples, false);
    case codec_l16l:
        return encode_l16(samples, true);
    case codec_gsm:
        return encode_gsm(c, samples);
    case codec_g729:
        return encode_g729(c, samples);
    case codec_opus:
        return encode_opus(c, samples);
    case codec_pcma:
        return ulaw_to_alaw(linear_to_ulaw(samples));
    case codec_g726_32:
        return encode_g726(c, samples, false);
    case codec_aal2_g726_32:
        return encode_g726(c, samples, true);
    case codec_g722:
        return encode_g722(c, samples);
    case codec_cn:
        return str();
    default:
        return linear_to_ulaw(samples);
    }
}

str encode_silence(codec_context& c, int codec, const str& silence)
{
    // A 10 ms frame of each law, made by the same conversions as
    // encode_audio's; any other codec or length is encoded.
    constexpr int frame_samples_10ms = 80;
    if ((codec != codec_pcmu && codec != codec_pcma) || silence.length() != 2 * frame_samples_10ms)
        return encode_audio(c, codec, silence);
    static const str zeros('\0', 2 * frame_samples_10ms);
    static const str ulaw = linear_to_ulaw(zeros);
    static const str alaw = ulaw_to_alaw(ulaw);
    // What encode_audio does to the context for either law.
    c.gsm_pending.clear();
    return codec == codec_pcma ? alaw : ulaw;
}
