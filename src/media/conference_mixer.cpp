// The conference mixers and their table. See conference_mixer.h for the
// threads and the lock.
#include "media/conference_mixer.h"

#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/never_destroyed.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/rtp_destinations.h"
#include "system/profiler.h"
#include "system/threads.h"

namespace {

const int64_t tick_ns = ms_to_ns(20);
const int64_t first_tick_ns = ms_to_ns(10);

never_destroyed<std::map<uint32_t, conference_mixer>> table_storage;

std::map<uint32_t, conference_mixer>& table()
{
    return table_storage.value;
}

time_ns clock_default()
{
    return time_ns::now();
}

conference_clock_fn clock_source = clock_default;

bool in_port_range(int index)
{
    return index >= 0 && index < call_port_count;
}

int16_t clamp16(int32_t v)
{
    return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Adds a 160-byte frame into the running sum.
void add_into(int32_t* sum, const str& frame)
{
    const unsigned char* p = frame.bytes();
    for (int i = 0; i < frame_samples; i++) {
        int16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        sum[i] += v;
    }
}

}  // namespace

int32_t frame_peak(const str& frame)
{
    int32_t peak = 0;
    const unsigned char* p = frame.bytes();
    const int n = frame.length() / 2;
    for (int i = 0; i < n; i++) {
        int16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        if (v > peak)
            peak = v;
    }
    return peak;
}

conference_mixer::conference_mixer(int32_t domain, uint32_t conference_number)
    : number(conference_number), log_domain(domain)
{
}

void conference_mixer::add_member(int index)
{
    if (!in_port_range(index))
        return;
    const bool first = members.empty();
    members.try_emplace(index);
    if (call_port* port = get_call_port(index))
        take_relay_slot(*port, index, 2);
    if (first) {
        next_tick = clock_source();
        schedule();
    }
}

void conference_mixer::remove_member(int index)
{
    if (!in_port_range(index))
        return;
    if (call_port* port = get_call_port(index))
        release_relay_slot(*port, index, 2);
    members.erase(index);
    if (members.empty())
        tick.clear();
}

void conference_mixer::add_input(int index, const str& frame)
{
    auto it = members.find(index);
    if (it == members.end() || frame.is_empty())
        return;
    conference_member& m = it->second;
    if (frame.length() == frame_bytes) {
        const int32_t p = frame_peak(frame);
        if (p > m.input_level)
            m.input_level = int32_t((7 * int64_t(m.input_level) + p) / 8);
        else
            m.input_level = int32_t((127 * int64_t(m.input_level) + p) / 128);
        if (m.input_level >= m.noise_floor) {
            if (m.input_level > 4 * int64_t(m.noise_floor))
                m.noise_floor = int32_t(int64_t(m.noise_floor) * 256 / 255);
        } else if (!(p > m.output_level / 2 || m.input_level > m.output_level / 2 || m.output_level <= 1023)) {
            // Quieter than its own floor and than half of what it hears:
            // background noise that would only add up across members.
            if (m.noise_floor > 1024)
                m.noise_floor = int32_t(int64_t(m.noise_floor) * 2047 / 2048);
            return;
        }
    }
    if (m.queued() > conference_queue_limit)
        return;
    m.ring[m.write_pos] = frame;
    m.write_pos = (m.write_pos + 1) & (conference_ring_size - 1);
}

void conference_mixer::clear_input(int index)
{
    auto it = members.find(index);
    if (it == members.end())
        return;
    it->second.read_pos = 0;
    it->second.write_pos = 0;
    it->second.input_level = 0;
    it->second.output_level = 0;
}

void conference_mixer::play_announcement(const str& names)
{
    if (announcement.is_open()) {
        if (!pending_announcements.is_empty() && !names.is_empty())
            pending_announcements.append_cstr(" ");
        pending_announcements.append(names);
        return;
    }
    pending_announcements = names;
    // Leading blanks name nothing; the first word is played now.
    while (!pending_announcements.is_empty()) {
        const int blank = pending_announcements.find_char(' ');
        const str first = blank < 0 ? pending_announcements : pending_announcements.left(blank);
        pending_announcements = blank < 0 ? str() : pending_announcements.substr_from(blank + 1);
        if (!first.is_empty()) {
            announcement.open(first, false);
            return;
        }
    }
}

void conference_mixer::set_recording(const str& key, const str& file_name, int codec, int max_length, bool append)
{
    if (file_name.is_empty()) {
        auto it = recordings.find(key);
        if (it != recordings.end()) {
            it->second.file.close();
            recordings.erase(it);
        }
        return;
    }
    conference_recording& r = recordings[key];
    r.file_name = file_name;
    r.codec = codec;
    r.max_length = max_length;
    r.append = append;
    r.file.open(log_domain, file_name, wav_codec(uint8_t(codec)), max_length, append);
}

void conference_mixer::end_recordings()
{
    for (auto& [key, r] : recordings)
        r.file.close();
    recordings.clear();
}

void conference_mixer::mix_10ms()
{
    static int probe = register_probe_id("conference_mixer::mix_10ms");
    profiler_scope scope(&probe);
    int32_t sum[frame_samples] = {};
    for (auto& [index, m] : members) {
        if (m.queued() == 0) {
            m.current.clear();
            continue;
        }
        m.current = m.ring[m.read_pos];
        m.ring[m.read_pos].clear();
        m.read_pos = (m.read_pos + 1) & (conference_ring_size - 1);
        if (m.current.length() == frame_bytes)
            add_into(sum, m.current);
    }
    if (announcement.is_open()) {
        const str frame = announcement.read(frame_bytes);
        if (frame.length() == frame_bytes) {
            add_into(sum, frame);
        } else {
            announcement.close();
            if (!pending_announcements.is_empty()) {
                const str rest = pending_announcements;
                pending_announcements.clear();
                play_announcement(rest);
            }
        }
    }
    for (auto& [index, m] : members) {
        str out;
        unsigned char* o = out.writable(frame_bytes);
        // Only a frame that went into the sum is taken out again.
        const bool own = m.current.length() == frame_bytes;
        const unsigned char* c = own ? m.current.bytes() : nullptr;
        int32_t peak = 0;
        for (int i = 0; i < frame_samples; i++) {
            int32_t v = sum[i];
            if (own) {
                int16_t mine;
                std::memcpy(&mine, c + 2 * i, 2);
                v -= mine;
            }
            const int16_t s = clamp16(v);
            if (s > peak)
                peak = s;
            std::memcpy(o + 2 * i, &s, 2);
        }
        if (peak > m.output_level)
            m.output_level = (3 * m.output_level + peak) / 4;
        else
            m.output_level = (63 * m.output_level + peak) / 64;
        if (call_port* port = get_call_port(index))
            add_audio(*port, index, 2, codec_internal, out);
    }
    if (recordings.empty())
        return;
    str whole;
    unsigned char* w = whole.writable(frame_bytes);
    for (int i = 0; i < frame_samples; i++) {
        const int16_t s = clamp16(sum[i]);
        std::memcpy(w + 2 * i, &s, 2);
    }
    for (auto& [key, r] : recordings) {
        if (r.file.is_open())
            r.file.write(whole);
    }
}

void conference_mixer::schedule()
{
    const time_ns now = clock_source();
    if (!next_tick.is_zero()) {
        next_tick += tick_ns;
    } else {
        next_tick = now;
        next_tick += first_tick_ns;
    }
    // A stalled thread catches up at once and the grid restarts from now,
    // rather than skipping the missed steps.
    if (next_tick < now)
        next_tick = now;
    tick.callback_at(rtp_timer_queue, next_tick, callback_argument(&conference_mixer::on_tick, int(number)));
}

void conference_mixer::on_tick(int conference_number)
{
    conference_mixer* mixer = find_conference(uint32_t(conference_number));
    if (!mixer)
        return;
    mixer->mix_10ms();
    mixer->mix_10ms();
    mixer->schedule();
}

conference_mixer* find_conference(uint32_t conference_number)
{
    auto it = table().find(conference_number);
    return it == table().end() ? nullptr : &it->second;
}

conference_mixer& take_conference(uint32_t conference_number, int32_t domain)
{
    return table().try_emplace(conference_number, domain, conference_number).first->second;
}

void remove_conference(uint32_t conference_number)
{
    auto it = table().find(conference_number);
    if (it == table().end())
        return;
    it->second.end_recordings();
    table().erase(it);
}

void set_conference_clock(conference_clock_fn clock)
{
    clock_source = clock ? clock : clock_default;
}

std::vector<int32_t> conference_members(unsigned conference)
{
    std::vector<int32_t> out;
    if (const conference_mixer* mixer = find_conference(conference)) {
        for (const auto& [index, m] : mixer->members)
            out.push_back(index);
    }
    return out;
}

size_t conference_count()
{
    return table().size();
}

void clear_conference_rooms()
{
    for (auto& [number, mixer] : table())
        mixer.end_recordings();
    table().clear();
}
