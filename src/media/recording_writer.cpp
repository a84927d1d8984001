#include "media/recording_writer.h"

#include <gsm.h>

#include <bit>
#include <cstring>
#include <utility>

#include "media/codecs/g711.h"
#include "media/media_file.h"
#include "system/profiler.h"
#include "system/threads.h"

namespace {

// The first bytes offered are clicks of the set-up, never recorded.
constexpr int dropped_bytes = 410;
// Bytes held back before a chunk goes into the file.
constexpr int delay_bytes = 2050;
// A pending piece goes to the media file thread beyond this size, so that
// each piece stays below the thread's 131072-byte limit.
constexpr int piece_bytes = 126976;

gsm_state* new_gsm_state()
{
    gsm g = gsm_create();
    if (g) {
        int one = 1, zero = 0;
        gsm_option(g, GSM_OPT_WAV49, &one);
        gsm_option(g, GSM_OPT_FRAME_INDEX, &zero);
    }
    return reinterpret_cast<gsm_state*>(g);
}

void free_gsm_state(gsm_state*& g)
{
    if (g)
        gsm_destroy(reinterpret_cast<gsm>(g));
    g = nullptr;
}

str swapped_samples(const str& chunk)
{
    str out = chunk;
    unsigned char* p = out.writable_data();
    for (int i = 0; i + 1 < out.length(); i += 2)
        std::swap(p[i], p[i + 1]);
    return out;
}

}  // namespace

record_file::record_file()
{
    swap = std::endian::native == std::endian::big;
}

record_file::~record_file()
{
    close();
    free_gsm_state(gsm);
}

record_file::record_file(record_file&& other) noexcept
{
    *this = std::move(other);
}

record_file& record_file::operator=(record_file&& other) noexcept
{
    if (this == &other)
        return *this;
    free_gsm_state(gsm);
    port = other.port;
    offered = other.offered;
    total = other.total;
    max_units = other.max_units;
    units = other.units;
    name = other.name;
    final_name = other.final_name;
    pending = other.pending;
    delay = std::move(other.delay);
    codec = other.codec;
    create = other.create;
    keep_existing = other.keep_existing;
    swap = other.swap;
    gsm_input = other.gsm_input;
    gsm = std::exchange(other.gsm, nullptr);
    other.reset();
    return *this;
}

wav_codec recording_codec_of(const str& text)
{
    if (text == "true" || text == "gsm")
        return wav_codec::gsm;
    if (text == "linear")
        return wav_codec::linear;
    if (text == "linear2")
        return wav_codec::linear_stereo;
    return wav_codec::ulaw;
}

void record_file::reset()
{
    offered = total = max_units = units = 0;
    codec = wav_codec::raw;
    create = true;
    keep_existing = false;
    name.clear();
    final_name.clear();
    pending.clear();
    gsm_input.clear();
    delay.clear();
}

void record_file::open(int port_number, const str& file_name, wav_codec file_codec, int max_seconds,
                       bool append_existing)
{
    close();
    port = port_number;
    name = file_name;
    switch (file_codec) {
    case wav_codec::gsm:
    case wav_codec::ulaw:
    case wav_codec::linear:
    case wav_codec::linear_stereo:
        codec = file_codec;
        break;
    case wav_codec::raw:
    case wav_codec::dtmf_tone:
    case wav_codec::silence:
    default:
        codec = wav_codec::linear;
        break;
    }
    max_units = max_seconds > 0 && max_seconds < INT32_MAX / 100 ? max_seconds * 100 : 0;
    // Whether the file exists is asked by the media file thread when the
    // first piece arrives, so that this thread never waits on the disk.
    create = true;
    keep_existing = append_existing;
    if (codec == wav_codec::gsm) {
        free_gsm_state(gsm);
        gsm = new_gsm_state();
    }
}

void record_file::set_final_name(const str& new_name) { final_name = new_name; }

void record_file::write(const str& chunk)
{
    if (!is_open() || chunk.is_empty())
        return;
    static int probe = register_probe_id("record_file::write");
    profiler_scope scope(&probe);
    offered = offered > INT32_MAX - chunk.length() ? INT32_MAX : offered + chunk.length();
    if (offered <= dropped_bytes)
        return;
    delay.push_back(chunk);
    if (int64_t(delay.size()) * chunk.length() > delay_bytes) {
        str oldest = delay.front();
        delay.pop_front();
        add(oldest);
    }
}

void record_file::add(const str& chunk)
{
    if (max_units > 0 && units >= max_units)
        return;
    switch (codec) {
    case wav_codec::gsm: {
        gsm_input.append(chunk);
        if (gsm_input.length() < 2 * gsm_wav49_block_samples || !gsm)
            break;
        unsigned char block[gsm_wav49_block_bytes] = {};
        gsm_signal frame[160];
        std::memcpy(frame, gsm_input.bytes(), sizeof frame);
        gsm_encode(reinterpret_cast<::gsm>(gsm), frame, block);
        std::memcpy(frame, gsm_input.bytes() + sizeof frame, sizeof frame);
        gsm_encode(reinterpret_cast<::gsm>(gsm), frame, block + 32);
        gsm_input = gsm_input.substr_from(2 * gsm_wav49_block_samples);
        units += 4;
        total += gsm_wav49_block_bytes;
        pending.append_bytes(block, gsm_wav49_block_bytes);
        break;
    }
    case wav_codec::ulaw:
        pending.append(linear_to_ulaw(chunk));
        total += chunk.length() / 2;
        units += chunk.length() / 160;
        break;
    case wav_codec::linear:
    case wav_codec::linear_stereo:
    case wav_codec::raw:
    case wav_codec::dtmf_tone:
    case wav_codec::silence:
    default:
        units += chunk.length() / 160;
        pending.append(swap ? swapped_samples(chunk) : chunk);
        total += chunk.length();
        break;
    }
    if (pending.length() > piece_bytes) {
        append_something(port, str(), name, pending, codec, create, false, total, keep_existing && create);
        create = false;
        pending.clear();
    }
}

void record_file::close()
{
    if (!is_open()) {
        reset();
        return;
    }
    srv_run_mutex.must_own("close", 1);
    append_something(port, str(), name, pending, codec, create, true, total, keep_existing && create);
    create = false;
    pending.clear();
    if (!final_name.is_empty() && final_name != name)
        rename_something(port, name, final_name);
    reset();
}
