#include "media/wav_format.h"

#include <gsm.h>

#include <cstring>

#include "core/byte_order.h"
#include "core/file.h"
#include "core/log.h"

namespace {

uint32_t get32(const str& s, int64_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | (at + i < s.length() ? s.bytes()[at + i] : 0);
    return v;
}

bool is_riff_wave(const str& file)
{
    return file.length() >= 12 && std::memcmp(file.bytes(), "RIFF", 4) == 0 &&
           std::memcmp(file.bytes() + 8, "WAVE", 4) == 0;
}

struct wav_chunk {
    char id[4];
    int offset;   // of the body
    int length;
};

// Calls visit for each chunk from offset 12 while the offset is below limit;
// visit returns false to stop. Upload paths hand us any bytes, so a chunk
// that would reach past the file ends the walk with a log line and the walk
// reports false; a clean end of the file reports true.
template <typename visit_fn>
bool walk_chunks(const str& file, int64_t limit, visit_fn&& visit)
{
    int64_t offset = 12;
    while (offset < limit && offset < file.length()) {
        if (offset + 8 > file.length()) {
            PBX_LOG(fac_media, 4, "Media: WAV chunk header at %d is cut short", format_arg_int(int(offset)));
            return false;
        }
        int64_t size = get32(file, offset + 4);
        if (size > 0x7FFFFFFF || offset + 8 + size > file.length()) {
            PBX_LOG(fac_media, 4, "Media: WAV chunk at %d runs past the end of the file", format_arg_int(int(offset)));
            return false;
        }
        wav_chunk c;
        std::memcpy(c.id, file.bytes() + offset, 4);
        c.offset = int(offset + 8);
        c.length = int(size);
        if (!visit(c))
            return true;
        // A chunk of odd size is followed by a pad byte that its size does
        // not count.
        int64_t next = offset + 8 + size + (size & 1);
        if (next <= offset) {
            PBX_LOG(fac_media, 4, "Media: WAV chunk at %d does not advance", format_arg_int(int(offset)));
            return false;
        }
        offset = next;
    }
    return true;
}

bool is_chunk(const wav_chunk& c, const char* id) { return std::memcmp(c.id, id, 4) == 0; }

struct wav_format_fields {
    int tag;
    int channels;
    uint32_t rate;
    int bits;
};

// Tag and channels by their low byte only, as the files in use demand; the
// whole 32-bit rate, so that 73536 Hz is not taken for 8000 Hz.
wav_format_fields format_of(const str& file, const wav_chunk& c)
{
    str body = file.substr(c.offset, c.length);
    auto byte_at = [&](int i) { return i < body.length() ? body.bytes()[i] : 0; };
    return {byte_at(0), byte_at(2), get32(body, 4), byte_at(14) | byte_at(15) << 8};
}

// Linear files are read as 16-bit samples: 8-bit ones would play as noise
// at twice their length.
bool is_linear16(const wav_format_fields& f) { return f.tag == 1 && f.bits == 16; }

int64_t riff_limit(const str& file) { return int64_t(get32(file, 4)) + 8; }

// Format tag 2 is MS ADPCM, which no player decodes: such a file would
// play as silence.
bool playable_format(const wav_format_fields& f)
{
    return (f.tag == 49 || is_linear16(f) || f.tag == 7) && f.channels == 1 && f.rate == 8000;
}

template <typename test_fn>
bool check_wav(const str& file, test_fn&& test)
{
    if (!is_riff_wave(file))
        return false;
    bool ok = true;
    bool whole = walk_chunks(file, riff_limit(file), [&](const wav_chunk& c) {
        if (is_chunk(c, "fmt ")) {
            wav_format_fields f = format_of(file, c);
            if (!test(f)) {
                PBX_LOG(fac_media, 5, "Media: WAV format %d with %d channels at %d Hz not accepted",
                        format_arg_int(f.tag), format_arg_int(f.channels), format_arg_int(int(f.rate)));
                ok = false;
                return false;
            }
        }
        return true;
    });
    return ok && whole;
}

const int16_t* ulaw_table()
{
    static const auto table = [] {
        static int16_t t[256];
        for (int b = 0; b < 256; b++) {
            int e = 7 - ((b >> 4) & 7);
            int m = 15 - (b & 15);
            int magnitude = ((8 * m) + 128) * (1 << e) - 128;
            t[b] = int16_t(b < 128 ? magnitude : -magnitude);
        }
        return t;
    }();
    return table;
}

struct gsm_file_state {
    gsm state = gsm_create();
    gsm_file_state()
    {
        int one = 1, zero = 0;
        if (state) {
            gsm_option(state, GSM_OPT_WAV49, &one);
            gsm_option(state, GSM_OPT_FRAME_INDEX, &zero);
        }
    }
    ~gsm_file_state()
    {
        if (state)
            gsm_destroy(state);
    }
    gsm_file_state(const gsm_file_state&) = delete;
    gsm_file_state& operator=(const gsm_file_state&) = delete;
};

}  // namespace

int wav_header_length(wav_codec code)
{
    switch (code) {
    case wav_codec::linear:
    case wav_codec::linear_stereo:
    case wav_codec::ulaw:
        return 44;
    case wav_codec::gsm:
        return 60;
    case wav_codec::raw:
    case wav_codec::dtmf_tone:
    case wav_codec::silence:
        return 0;
    }
    PBX_LOG(fac_media, 3, "Media: Unknown WAV code %d", format_arg_int(int(code)));
    return 0;
}

str wav_template(wav_codec code)
{
    int n = wav_header_length(code);
    if (n == 0)
        return str();
    str out;
    unsigned char* p = out.writable(n);
    std::memset(p, 0, size_t(n));
    std::memcpy(p, "RIFF", 4);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    if (code == wav_codec::gsm) {
        store_le32(p + 16, 20);
        store_le16(p + 20, 49);
        store_le16(p + 22, 1);
        store_le32(p + 24, 8000);
        store_le32(p + 28, 1625);
        store_le16(p + 32, gsm_wav49_block_bytes);
        store_le16(p + 34, 0);
        store_le16(p + 36, 2);
        store_le16(p + 38, gsm_wav49_block_samples);
        std::memcpy(p + 40, "fact", 4);
        store_le32(p + 44, 4);
        std::memcpy(p + 52, "data", 4);
        return out;
    }
    int channels = code == wav_codec::linear_stereo ? 2 : 1;
    int sample_bytes = code == wav_codec::ulaw ? 1 : 2;
    store_le32(p + 16, 16);
    store_le16(p + 20, code == wav_codec::ulaw ? 7 : 1);
    store_le16(p + 22, uint32_t(channels));
    store_le32(p + 24, 8000);
    store_le32(p + 28, uint32_t(8000 * channels * sample_bytes));
    store_le16(p + 32, uint32_t(channels * sample_bytes));
    store_le16(p + 34, uint32_t(8 * sample_bytes));
    std::memcpy(p + 36, "data", 4);
    return out;
}

str finished_wav_header(wav_codec code, uint32_t data_bytes)
{
    str header = wav_template(code);
    if (header.is_empty())
        return header;
    unsigned char* p = header.writable_data();
    uint32_t pad = data_bytes & 1;
    bool gsm_file = code == wav_codec::gsm;
    store_le32(p + 4, data_bytes + (gsm_file ? 52 : 36) + pad);
    store_le32(p + (gsm_file ? 56 : 40), data_bytes);
    if (gsm_file)
        store_le32(p + 48, data_bytes / gsm_wav49_block_bytes * gsm_wav49_block_samples);
    return header;
}

str make_wav_file(wav_codec code, const str& data)
{
    str out = finished_wav_header(code, uint32_t(data.length()));
    out.append(data);
    if (data.length() & 1)
        out.append_char('\0');
    return out;
}

str encode_gsm_wav49(const str& samples)
{
    gsm_file_state coder;
    int blocks = samples.length() / (2 * gsm_wav49_block_samples);
    if (!coder.state || blocks <= 0)
        return str();
    str out;
    unsigned char* o = out.writable(blocks * gsm_wav49_block_bytes);
    gsm_signal frame[160];
    for (int b = 0; b < blocks; b++) {
        const unsigned char* in = samples.bytes() + b * 2 * gsm_wav49_block_samples;
        unsigned char* block = o + b * gsm_wav49_block_bytes;
        std::memcpy(frame, in, sizeof frame);
        gsm_encode(coder.state, frame, block);
        std::memcpy(frame, in + sizeof frame, sizeof frame);
        gsm_encode(coder.state, frame, block + 32);
    }
    return out;
}

int16_t wav_ulaw_sample(uint8_t byte) { return ulaw_table()[byte]; }

bool is_playable_wav(const str& file) { return check_wav(file, playable_format); }

bool is_pcm_wav(const str& file)
{
    return check_wav(file, [](const wav_format_fields& f) { return is_linear16(f) && f.channels == 1 && f.rate == 8000; });
}

bool is_ulaw_wav(const str& file)
{
    return check_wav(file, [](const wav_format_fields& f) { return f.tag == 7 && f.channels == 1 && f.rate == 8000; });
}

bool is_stereo_pcm_wav(const str& file)
{
    return check_wav(file, [](const wav_format_fields& f) { return is_linear16(f) && f.channels == 2 && f.rate == 8000; });
}

int wav_duration_seconds(const str& file)
{
    if (!is_riff_wave(file))
        return 0;
    int tag = -1, channels = 0;
    int64_t data_size = 0;
    bool refused = false;
    walk_chunks(file, riff_limit(file), [&](const wav_chunk& c) {
        if (is_chunk(c, "fmt ")) {
            wav_format_fields f = format_of(file, c);
            // Our own stereo recordings are tag 1 with two channels; they
            // have a length too.
            bool stereo = f.tag == 1 && f.channels == 2 && f.rate == 8000;
            if (!playable_format(f) && !stereo) {
                PBX_LOG(fac_media, 5, "Media: WAV format %d with %d channels at %d Hz cannot be played",
                        format_arg_int(f.tag), format_arg_int(f.channels), format_arg_int(int(f.rate)));
                refused = true;
                return false;
            }
            tag = f.tag;
            channels = f.channels;
        } else if (is_chunk(c, "data")) {
            data_size = c.length;
        }
        return true;
    });
    if (refused)
        return 0;
    int rate = 0;
    switch (tag) {
    case 49: rate = 1625; break;
    case 7: rate = 8000; break;
    case 1: rate = channels == 2 ? 32000 : 16000; break;
    case 2: rate = 32000; break;
    default: return 0;
    }
    return int(data_size / rate);
}

str resample_wav_to_8khz(const str& file)
{
    if (!is_riff_wave(file))
        return str();
    int64_t factor = 1;
    bool refused = false;
    str input;
    bool whole = walk_chunks(file, riff_limit(file), [&](const wav_chunk& c) {
        if (is_chunk(c, "fmt ")) {
            wav_format_fields f = format_of(file, c);
            if (!is_linear16(f) || f.channels != 1) {
                PBX_LOG(fac_media, 4, "Media: Cannot resample WAV format %d with %d channels", format_arg_int(f.tag),
                        format_arg_int(f.channels));
                refused = true;
                return false;
            }
            factor = f.rate / 8000;
        } else if (is_chunk(c, "data")) {
            input = file.substr(c.offset, c.length);
        }
        return true;
    });
    if (refused || !whole || factor <= 0)
        return str();
    int64_t groups = input.length() / 2 / factor;
    str samples;
    if (groups > 0) {
        unsigned char* o = samples.writable(int(groups * 2));
        const unsigned char* in = input.bytes();
        for (int64_t g = 0; g < groups; g++) {
            int64_t sum = 0;
            for (int64_t k = 0; k < factor; k++) {
                int64_t i = g * factor + k;
                sum += int16_t(uint16_t(in[2 * i] | in[2 * i + 1] << 8));
            }
            int64_t v = sum / factor;
            v = v > 32767 ? 32767 : v < -32767 ? -32767 : v;
            store_le16(o + 2 * g, uint32_t(int32_t(v)));
        }
    }
    str out = wav_template(wav_codec::linear);
    unsigned char* p = out.writable_data();
    store_le32(p + 4, uint32_t(samples.length() + 36));
    store_le32(p + 40, uint32_t(samples.length()));
    out.append(samples);
    return out;
}

parsed_wav parse_wav(const str& file)
{
    parsed_wav out;
    if (!is_riff_wave(file))
        return out;
    bool have_format = false, have_data = false;
    walk_chunks(file, INT64_MAX, [&](const wav_chunk& c) {
        if (is_chunk(c, "fmt ")) {
            wav_format_fields f = format_of(file, c);
            out.tag = f.tag;
            out.channels = f.channels;
            have_format = true;
        } else if (is_chunk(c, "data")) {
            out.data = file.substr(c.offset, c.length);
            have_data = true;
        }
        return !(have_format && have_data);
    });
    return out;
}

decoded_wav decode_wav_to_linear(const str& file, int limit)
{
    decoded_wav out;
    parsed_wav wav = parse_wav(file);
    if (limit < 0)
        limit = 0;
    int64_t size = wav.data.length();
    if (wav.tag == 49 && wav.channels == 1) {
        int64_t n = size / gsm_wav49_block_bytes;
        if (limit < n * 640) {
            out.truncated = true;
            n = limit / 640;
        }
        gsm_file_state coder;
        if (!coder.state || n <= 0)
            return out;
        unsigned char* o = out.samples.writable(int(n * 640));
        for (int64_t b = 0; b < n; b++) {
            unsigned char* block = const_cast<unsigned char*>(wav.data.bytes()) + b * gsm_wav49_block_bytes;
            gsm_signal frame[320];
            gsm_decode(coder.state, block, frame);
            gsm_decode(coder.state, block + 33, frame + 160);
            std::memcpy(o + b * 640, frame, 640);
        }
        return out;
    }
    if (wav.tag == 7 && wav.channels == 1) {
        int64_t n = size;
        if (limit < 2 * n) {
            out.truncated = true;
            n = limit / 2;
        }
        if (n <= 0)
            return out;
        unsigned char* o = out.samples.writable(int(2 * n));
        for (int64_t i = 0; i < n; i++)
            store_le16(o + 2 * i, uint16_t(wav_ulaw_sample(wav.data.bytes()[i])));
        return out;
    }
    out.samples = wav.data.left(limit);
    out.truncated = limit < size;
    return out;
}

void append_wav_files(const str& target, const str& first, const str& second)
{
    parsed_wav a = parse_wav(read_file(first, true));
    parsed_wav b = parse_wav(read_file(second, true));
    if (a.tag != b.tag || a.channels != b.channels) {
        PBX_LOG(fac_media, 3, "Media: Cannot append %s to %s: Different codec", format_arg_str(first),
                format_arg_str(second));
        return;
    }
    wav_codec code;
    if (a.tag == 49 && a.channels == 1)
        code = wav_codec::gsm;
    else if (a.tag == 7 && a.channels == 1)
        code = wav_codec::ulaw;
    else if (a.tag == 1 && a.channels == 1)
        code = wav_codec::linear;
    else if (a.tag == 1 && a.channels == 2)
        code = wav_codec::linear_stereo;
    else {
        // No file of ours has another layout; writing one would guess at it.
        PBX_LOG(fac_media, 3, "Media: Cannot append %s to %s: Unknown codec", format_arg_str(first),
                format_arg_str(second));
        return;
    }
    int64_t total = int64_t(a.data.length()) + b.data.length();
    if (total > 0x7FFFFFFF - 64) {
        PBX_LOG(fac_media, 3, "Media: Cannot append %s to %s: Too large", format_arg_str(first), format_arg_str(second));
        return;
    }
    // No pad byte: the message file is appended to again later.
    str out = finished_wav_header(code, uint32_t(total));
    unsigned char* p = out.writable_data();
    store_le32(p + 4, uint32_t(total + (code == wav_codec::gsm ? 52 : 36)));
    out.append(a.data);
    out.append(b.data);
    write_file(out, target);
}
