#include "media/audio_player.h"

#include <gsm.h>

#include <bit>
#include <cstring>
#include <utility>

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/text_util.h"
#include "crypto/hash.h"
#include "media/media_file.h"
#include "media/rtp_input.h"
#include "media/wav_cache.h"
#include "system/profiler.h"
#include "system/srv_registry.h"
#include "system/registry.h"
#include "system/startup_state.h"
#include "system/threads.h"

namespace {

never_destroyed<std::map<int, int>> positions_storage;

gsm_state* new_gsm_state()
{
    gsm g = gsm_create();
    if (g) {
        int one = 1, zero = 0;
        gsm_option(g, GSM_OPT_WAV49, &one);
        gsm_option(g, GSM_OPT_FRAME_INDEX, &zero);
    }
    return g;
}

void free_gsm_state(gsm_state*& g)
{
    if (g)
        gsm_destroy(g);
    g = nullptr;
}

uint32_t le32(const str& s, int at)
{
    return uint32_t(s.at(at)) | uint32_t(s.at(at + 1)) << 8 | uint32_t(s.at(at + 2)) << 16 |
           uint32_t(s.at(at + 3)) << 24;
}

// Format tag 2 is ADPCM, which the player has no decoder for; our own
// two-channel files carry tag 1.
bool is_playable_tag(int tag) { return tag == 1 || tag == 7 || tag == 49; }

// A language code names one folder: letters, digits, "-" and "_", and it
// must be one of the installed prompt or tone languages.
bool is_installed_language(const str& language)
{
    if (language.is_empty() || language.length() > 32)
        return false;
    for (int i = 0; i < language.length(); i++) {
        unsigned char c = language.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return str_list_contains(srv_read_registry(setting::languages_audio), language, ' ') ||
           str_list_contains(srv_read_registry(setting::languages_tones), language, ' ');
}

}  // namespace

std::map<int, int>& audio_source_positions = positions_storage.value;

audio_player::audio_player() { swap = std::endian::native == std::endian::big; }

audio_player::~audio_player()
{
    if (is_open() && name != "space" && name != "dtmf")
        read_close(name);
    free_gsm_state(gsm);
}

void audio_player::reset()
{
    name.clear();
    contents.clear();
    decoded.clear();
    loaded = false;
    data_size = data_offset = position = 0;
    speed = 1;
    codec = 0;
    key = 0;
}

void audio_player::close()
{
    if (!name.is_empty() && name != "space" && name != "dtmf")
        read_close(name);
    reset();
}

void audio_player::open(const str& source, bool long_cache)
{
    close();
    if (source.is_empty()) {
        PBX_LOG(fac_media, 1, "Media: Trying to open file without filename");
        return;
    }
    if (source.left(5) == "space" && source.substr_from(5).to_int() > 0) {
        int64_t tenths = source.substr_from(5).to_int();
        name = str("space");
        codec = int(wav_codec::silence);
        data_size = int32_t(tenths * 1600 > INT32_MAX ? INT32_MAX : tenths * 1600);
        loaded = true;
        return;
    }
    if (source.left(5) == "dtmf:") {
        str_vector fields = str_split(source, ':');
        name = str("dtmf");
        key = 0;
        data_size = 16000;
        if (fields.size() > 1) {
            if (fields[1] == "#")
                key = 11;
            else if (fields[1] == "*")
                key = 10;
            else
                key = fields[1].to_int();
        }
        if (fields.size() > 2) {
            int64_t ms = fields[2].to_int();
            data_size = int32_t(ms * 16 > INT32_MAX ? INT32_MAX : ms * 16 < 0 ? 0 : ms * 16);
        }
        codec = int(wav_codec::dtmf_tone);
        tone.reset();
        loaded = true;
        return;
    }
    if (source.left(3) == "$s/") {
        str_vector fields = str_split(source, '/');
        if (fields.size() <= 2)
            return;
        str language = fields[1];
        if (!is_installed_language(language)) {
            PBX_LOG(fac_media, 2, "Media: Speech file in language %s refused: not an installed language",
                    format_arg_str(language));
            return;
        }
        str text = source.substr_from(3 + language.length() + 1);
        name = format("audio_%s/synth/%s.wav", format_arg_str(language),
                      format_arg_str(md5_hex(base64_decode(text))));
        read_open(name, long_cache);
        return;
    }
    name = source;
    read_open(name, long_cache);
}

void audio_player::load()
{
    const audio_cache_entry* e = wav_cache_lookup(name);
    if (!e)
        return;
    contents = e->contents;
    loaded = true;
    if (contents.length() < 12 || contents.left(4) != "RIFF" || contents.substr(8, 4) != "WAVE")
        return;
    int64_t offset = 12;
    bool have_format = false, have_data = false;
    while (!(have_format && have_data) && offset + 8 <= contents.length()) {
        str id = contents.substr(int(offset), 4);
        int64_t size = le32(contents, int(offset) + 4);
        int64_t body = offset + 8;
        if (body + size > contents.length()) {
            PBX_LOG(fac_media, 3, "Media: File %s has a chunk running past its end", format_arg_str(name));
            if (id == "data") {
                // A recording cut short still plays what it holds.
                data_offset = int32_t(body);
                data_size = int32_t(contents.length() - body);
                speed = 1;
            }
            break;
        }
        if (id == "fmt " && size > 5) {
            int tag = contents.at(int(body));
            if (!is_playable_tag(tag)) {
                PBX_LOG(fac_media, 2, "Media: File %s has format %d, which cannot be played", format_arg_str(name),
                        format_arg_int(tag));
                data_size = 0;
                break;
            }
            codec = tag;
            if (codec == int(wav_codec::gsm)) {
                free_gsm_state(gsm);
                gsm = new_gsm_state();
            }
            int channels = contents.at(int(body) + 2);
            int rate = contents.at(int(body) + 4) | contents.at(int(body) + 5) << 8;
            if (channels != 1)
                PBX_LOG(fac_media, 2, "Media: File %s has %d channels (should be 1)", format_arg_str(name),
                        format_arg_int(channels));
            if (rate != 8000)
                PBX_LOG(fac_media, 2, "Media: File %s has a sampling rate of %d (should be 8000)",
                        format_arg_str(name), format_arg_int(rate));
            have_format = true;
        } else if (id == "data") {
            data_offset = int32_t(body);
            data_size = int32_t(size);
            speed = 1;
            have_data = true;
        }
        // A chunk always moves the walk by its 8-byte header at least.
        offset = body + size;
    }
}

void audio_player::advance(int64_t bytes)
{
    int64_t p = int64_t(position) + int64_t(speed) * bytes;
    if (p < 0) {
        position = 0;
        speed = 0;
        return;
    }
    position = int32_t(p > INT32_MAX ? INT32_MAX : p);
}

str audio_player::read(int len)
{
    static int probe = register_probe_id("audio_player::read");
    profiler_scope scope(&probe);
    if (len < 0)
        len = 0;
    if (speed == 0)
        return str(static_cast<unsigned char>(0), len);
    if (!loaded) {
        load();
        if (!loaded)
            return str(static_cast<unsigned char>(0), len);
    }
    // The data part as the file holds it: never past the contents.
    int64_t data_end = int64_t(data_offset) + data_size;
    if (data_end > contents.length())
        data_end = contents.length();
    switch (codec) {
    case int(wav_codec::gsm): {
        while (decoded.length() < len) {
            int64_t at = int64_t(data_offset) + position;
            if (at < 0 || at + gsm_wav49_block_bytes > data_end || !gsm)
                return str();
            unsigned char block[gsm_wav49_block_bytes];
            std::memcpy(block, contents.bytes() + at, sizeof block);
            advance(gsm_wav49_block_bytes);
            gsm_signal frames[320];
            gsm_decode(gsm, block, frames);
            gsm_decode(gsm, block + 33, frames + 160);
            decoded.append_bytes(frames, sizeof frames);
        }
        str out = decoded.left(len);
        decoded = decoded.substr_from(len);
        return out;
    }
    case int(wav_codec::ulaw): {
        int n = len / 2;
        if (int64_t(data_size) < int64_t(position) + n)
            return str();
        int64_t at = int64_t(data_offset) + position;
        if (n == 0 || at + n > data_end)
            return str();
        str out;
        unsigned char* o = out.writable(2 * n);
        for (int i = 0; i < n; i++) {
            int16_t v = wav_ulaw_sample(contents.at(int(at) + i));
            std::memcpy(o + 2 * i, &v, 2);
        }
        advance(n);
        return out;
    }
    case int(wav_codec::silence):
        if (int64_t(data_size) < int64_t(position) + len)
            return str();
        position += len;
        return str(static_cast<unsigned char>(0), len);
    case int(wav_codec::dtmf_tone): {
        if (int64_t(data_size) < int64_t(position) + len)
            return str();
        position += len;
        str out;
        while (out.length() < len)
            out.append(tone.next_10ms(key));
        return out;
    }
    default: {
        if (int64_t(data_size) < int64_t(position) + len)
            return str();
        int64_t at = int64_t(data_offset) + position;
        if (len == 0 || at + len > data_end)
            return str();
        str out = contents.substr(int(at), len);
        if (swap) {
            unsigned char* p = out.writable_data();
            for (int i = 0; i + 1 < len; i += 2)
                std::swap(p[i], p[i + 1]);
        }
        advance(len);
        return out;
    }
    }
}

void audio_player::set_speed(int value) { speed = value < -64 ? -64 : value > 64 ? 64 : value; }

void audio_player::skip_ms(int ms)
{
    if (!is_open())
        return;
    int64_t bytes;
    if (codec == int(wav_codec::gsm))
        bytes = int64_t(ms / 40) * 65;
    else if (codec == int(wav_codec::ulaw))
        bytes = int64_t(ms / 10) * 80;
    else
        bytes = int64_t(ms / 10) * 160;
    if (bytes <= 0)
        return;
    int64_t p = int64_t(position) + bytes;
    position = int32_t(p > data_size ? data_size : p < 0 ? 0 : p);
}

int audio_player::position_ms() const
{
    if (!is_open())
        return 0;
    if (codec == int(wav_codec::gsm))
        return int(int64_t(position) * 40 / 65);
    if (codec == int(wav_codec::ulaw))
        return int(int64_t(position) * 10 / 80);
    return int(int64_t(position) * 10 / 160);
}

int audio_player::length_ms() const
{
    if (!is_open())
        return 0;
    if (codec == int(wav_codec::gsm))
        return int(int64_t(data_size / 65) * 40);
    if (codec == int(wav_codec::ulaw))
        return int(int64_t(data_size / 80) * 10);
    return int(int64_t(data_size / 160) * 10);
}

void audio_player::rewind()
{
    if (!is_open())
        return;
    if (codec == int(wav_codec::gsm)) {
        free_gsm_state(gsm);
        gsm = new_gsm_state();
    }
    position = 0;
}

void audio_source::open(int source_key, const str& source_spec, const str& start_mode)
{
    key = source_key;
    spec = source_spec;
    mode = start_mode;
    str_list fields = str_split_list(source_spec, ':');
    if (!fields.empty() && fields.front() == "rtp") {
        kind = rtp_source;
        rtp_input_spec parsed = parse_rtp_input_spec(source_spec);
        rtp_port = parsed.port;
        if (rtp_port < 1 || !parsed.valid)
            return;
        rtp_input& input = rtp_input_map[rtp_port];
        if (!input.is_bound()) {
            input.bind(parsed);
            rtp_position = input.write_index();
        }
        input.set_codec(parsed.codec);
        return;
    }
    kind = file_source;
    player.open(source_spec, true);
}

void audio_source::close()
{
    spec.clear();
    player.close();
}

str audio_source::get(int len)
{
    if (len < 0)
        len = 0;
    if (kind == rtp_source) {
        auto it = rtp_input_map.find(rtp_port);
        if (it == rtp_input_map.end())
            return str(static_cast<unsigned char>(0), len);
        str out = it->second.get_samples(rtp_position, mode.is_empty(), len / 2);
        mode = str("false");
        if (out.length() < len)
            out.append(str(static_cast<unsigned char>(0), len - out.length()));
        return out;
    }
    if (mode.is_empty()) {
        if (!player.is_ready())
            return player.read(len);
        int length = player.length_ms();
        if (length / 10 == 0)
            return str(static_cast<unsigned char>(0), len);
        int64_t t = (time_ns::now().value - process_start_time.value) / 10000000;
        if (t < 0)
            t = 0;
        player.skip_ms(int(t % (length / 10)) * 10);
        mode = str("false");
    } else if (mode == "begin") {
        if (!player.is_ready())
            return player.read(len);
        player.rewind();
        mode = str("false");
    } else if (mode == "last") {
        if (!player.is_ready())
            return player.read(len);
        auto it = audio_source_positions.find(key);
        if (it != audio_source_positions.end())
            player.skip_ms(it->second);
        mode = str("false");
    }
    str out = player.read(len);
    if (out.length() == len) {
        audio_source_positions[key] = player.position_ms();
        return out;
    }
    player.rewind();
    audio_source_positions[key] = 0;
    out = player.read(len);
    if (out.length() == len)
        return out;
    return str(static_cast<unsigned char>(0), len);
}
