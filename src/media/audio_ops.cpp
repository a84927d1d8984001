#include "media/audio_ops.h"

#include <cstring>

#include "core/hooks.h"
#include "system/profiler.h"
#include "system/threads.h"

namespace {

// Frames come out of strs at any byte offset, so samples are moved with
// memcpy rather than through an int16_t pointer (the compiler turns these
// into plain loads and stores).
inline int32_t load16(const unsigned char* p)
{
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void store16(unsigned char* p, int32_t v)
{
    int16_t s = int16_t(v);
    std::memcpy(p, &s, 2);
}

inline int32_t saturate(int64_t v)
{
    if (v > 32767)
        return 32767;
    if (v < -32767)
        return -32767;
    return int32_t(v);
}

int min_samples(const str& a, const str& b)
{
    int n = a.length() < b.length() ? a.length() : b.length();
    return n / 2;
}

}  // namespace

void set_signal(str& destination, const str& source)
{
    static int probe = register_probe_id("set_signal");
    profiler_scope scope(&probe);
    int n = destination.length() < source.length() ? destination.length() : source.length();
    if (n <= 0)
        return;
    std::memcpy(destination.writable_data(), source.bytes(), size_t(n));
}

void add_signal(str& destination, const str& source)
{
    static int probe = register_probe_id("add_signal");
    profiler_scope scope(&probe);
    int n = min_samples(destination, source);
    if (n <= 0)
        return;
    unsigned char* d = destination.writable_data();
    const unsigned char* s = source.bytes();
    for (int i = 0; i < n; i++)
        store16(d + 2 * i, saturate(load16(d + 2 * i) + load16(s + 2 * i)));
}

str stereo_signal(const str& left, const str& right)
{
    static int probe = register_probe_id("stereo_signal");
    profiler_scope scope(&probe);
    str out;
    int n = left.length() / 2;
    if (left.is_empty())
        return out;
    // An odd last byte of the left frame is carried as a silent sample, so
    // the result keeps twice the left frame's length.
    int right_samples = right.length() / 2;
    unsigned char* o = out.writable(2 * left.length());
    std::memset(o, 0, size_t(2 * left.length()));
    const unsigned char* l = left.bytes();
    const unsigned char* r = right.bytes();
    for (int i = 0; i < n; i++) {
        std::memcpy(o + 4 * i, l + 2 * i, 2);
        if (i < right_samples)
            std::memcpy(o + 4 * i + 2, r + 2 * i, 2);
    }
    return out;
}

void mix_moh(str& destination, const str& music, int32_t& moh_gain, int32_t& moh_gain_step,
             int32_t moh_gain_target)
{
    static int probe = register_probe_id("mix_moh");
    profiler_scope scope(&probe);
    srv_run_mutex.must_own("mix_moh", 1);
    int n = min_samples(destination, music);
    if (n <= 0)
        return;
    unsigned char* d = destination.writable_data();
    const unsigned char* m = music.bytes();
    if (moh_gain >= moh_unity_gain && moh_gain_step == 0) {
        for (int i = 0; i < n; i++)
            store16(d + 2 * i, saturate(load16(d + 2 * i) + load16(m + 2 * i)));
        return;
    }
    if (moh_gain_step != 0) {
        for (int i = 0; i < n; i++) {
            int32_t g = moh_gain;
            // 64-bit: a long ramp must not wrap the gain past the target.
            int64_t next = int64_t(moh_gain) + moh_gain_step;
            if ((moh_gain_step < 0 && next < moh_gain_target) || (moh_gain_step > 0 && next > moh_gain_target)) {
                moh_gain = moh_gain_target;
                moh_gain_step = 0;
            } else {
                moh_gain = int32_t(next);
            }
            // C++ division truncates toward zero, as the gain rule asks.
            int64_t scaled = int64_t(load16(m + 2 * i)) * g / 65536;
            store16(d + 2 * i, saturate(scaled + load16(d + 2 * i)));
        }
        return;
    }
    if (moh_gain > 0) {
        for (int i = 0; i < n; i++) {
            int64_t scaled = int64_t(load16(m + 2 * i)) * moh_gain / 65536;
            store16(d + 2 * i, saturate(scaled + load16(d + 2 * i)));
        }
    }
}

void add_recording(recording_frames& recording_ring, int32_t& recording_read, int32_t& recording_write,
                   const str& frame)
{
    static int probe = register_probe_id("add_recording");
    profiler_scope scope(&probe);
    srv_run_mutex.must_own("add_recording", 1);
    if (recording_write < 0 || recording_write >= recording_ring_size)
        return;
    if (recording_queued(recording_read, recording_write) >= recording_ring_size - 1)
        return;
    if (recording_ring.size() != size_t(recording_ring_size))
        recording_ring.assign(size_t(recording_ring_size), str());
    recording_ring[size_t(recording_write)] = frame;
    recording_write = (recording_write + 1) % recording_ring_size;
}

int32_t recording_queued(int32_t recording_read, int32_t recording_write)
{
    if (recording_read < 0 || recording_read >= recording_ring_size || recording_write < 0 ||
        recording_write >= recording_ring_size)
        return 0;
    return (recording_write - recording_read + recording_ring_size) % recording_ring_size;
}

str get_recording(recording_frames& recording_ring, int32_t& recording_read, int32_t recording_write)
{
    static int probe = register_probe_id("get_recording");
    profiler_scope scope(&probe);
    srv_run_mutex.must_own("get_recording", 1);
    // A read position outside the ring is a broken port record; treating it
    // as empty keeps the index inside the array.
    if (recording_read == recording_write || recording_read < 0 || recording_read >= recording_ring_size ||
        recording_ring.size() != size_t(recording_ring_size))
        return str();
    str frame = recording_ring[size_t(recording_read)];
    // The slot lets go of its frame so a finished call holds no audio.
    recording_ring[size_t(recording_read)].clear();
    recording_read = (recording_read + 1) % recording_ring_size;
    return frame;
}

char dtmf_report_char(int code)
{
    int c = int(int8_t(uint8_t(code)));
    if (c >= 0 && c <= 9)
        return char('0' + c);
    switch (c) {
    case 10: return '*';
    case 11: return '#';
    case 16: return 'R';
    case 31: return 'S';
    case '*':
    case '#':
    case 'F': return char(c);
    default:
        if (c >= '0' && c <= '9')
            return char(c);
        return 0;
    }
}

void handle_dtmf(int port_index, int code)
{
    static int probe = register_probe_id("handle_dtmf");
    profiler_scope scope(&probe);
    srv_run_mutex.must_own("handle_dtmf", 1);
    char key = dtmf_report_char(code);
    if (key == 0)
        return;
    hooks::port_dtmf(port_index, key);
}
