#include "media/quality/dtmf.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "system/srv_registry.h"

namespace {

constexpr int setting_dtmf_gain = 37;
constexpr int default_dtmf_gain = 512;
constexpr int block = 160;

std::atomic<int32_t> kept_gain{0};

int32_t gain()
{
    int32_t g = kept_gain.load(std::memory_order_relaxed);
    if (g != 0)
        return g;
    // The server half's copy is empty until the control half has sent the
    // settings; the built-in default holds until then.
    str value = srv_read_registry(setting_dtmf_gain);
    g = value.is_empty() ? default_dtmf_gain : value.to_int();
    kept_gain.store(g, std::memory_order_relaxed);
    return g;
}

// round(65536 * cos(2 pi f / 8000)) of 697, 770, 852, 941, 1100, 1209, 1336,
// 1477 and 1633 Hz.
struct goertzel_coefficients {
    int32_t k[9];
    goertzel_coefficients()
    {
        static const double frequencies[9] = {697, 770, 852, 941, 1100, 1209, 1336, 1477, 1633};
        for (int i = 0; i < 9; i++)
            k[i] = int32_t(std::lround(65536.0 * std::cos(2 * M_PI * frequencies[i] / 8000.0)));
    }
};

const goertzel_coefficients& coefficients()
{
    static const goertzel_coefficients c;
    return c;
}

constexpr char keys[4][4] = {{'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};

// The generator's tables: c periods in n samples, amplitude 2000.
struct tone_table {
    int n;
    int16_t v[65];
};

struct tone_tables {
    tone_table t[7];
    tone_tables()
    {
        static const int shape[7][2] = {{23, 2}, {52, 5}, {47, 5}, {17, 2}, {53, 8}, {6, 1}, {65, 12}};
        for (int i = 0; i < 7; i++) {
            t[i].n = shape[i][0];
            for (int j = 0; j < t[i].n; j++)
                t[i].v[j] = int16_t(2000.0 * std::sin(2 * M_PI * shape[i][1] * j / t[i].n));
        }
    }
};

const tone_tables& tables()
{
    static const tone_tables t;
    return t;
}

// Table indexes (697, 770, 852, 941, 1209, 1336, 1477 Hz) of each key.
constexpr int key_tones[12][2] = {{3, 5}, {0, 4}, {0, 5}, {0, 6}, {1, 4}, {1, 5},
                                  {1, 6}, {2, 4}, {2, 5}, {2, 6}, {3, 4}, {3, 6}};

}  // namespace

void dtmf_forget_gain() { kept_gain.store(0, std::memory_order_relaxed); }

void dtmf_detector::reset()
{
    history[0] = history[1] = history[2] = '?';
    count = 0;
    digits.clear();
}

void dtmf_detector::feed(const str& input)
{
    const int n = input.length() / 2;
    const unsigned char* p = input.bytes();
    const int32_t g = n > 0 ? gain() : 0;
    for (int i = 0; i < n; i++) {
        int16_t s = int16_t(uint16_t(p[2 * i] | p[2 * i + 1] << 8));
        samples[count++] = int32_t(int64_t(s) * g / 256);
        if (count < block)
            continue;
        char result = classify();
        count = 0;
        history[0] = history[1];
        history[1] = history[2];
        history[2] = result;
        if (history[2] == history[1] && history[1] != history[0])
            digits.append_char(result);
    }
}

char dtmf_detector::classify()
{
    const goertzel_coefficients& c = coefficients();
    // Formed in 64 bits: at ordinary levels the values are those of 32-bit
    // arithmetic, and loud input cannot overflow.
    // The nine filters run side by side over the block: each keeps its own
    // chain of dependent steps, so they overlap instead of waiting on one
    // another.
    int64_t k[9], s1[9] = {}, s2[9] = {};
    for (int f = 0; f < 9; f++)
        k[f] = c.k[f];
    for (int i = 0; i < block; i++) {
        const int64_t x = samples[i];
        for (int f = 0; f < 9; f++) {
            const int64_t s0 = ((k[f] * (s1[f] >> 8)) >> 7) + x - s2[f];
            s2[f] = s1[f];
            s1[f] = s0;
        }
    }
    for (int f = 0; f < 9; f++) {
        int64_t a = s1[f] >> 8, b = s2[f] >> 8;
        int64_t value = (a * a >> 15) + (b * b >> 15) - ((((a * b) >> 15) * k[f]) >> 15);
        power[f] = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
    }
    int32_t m = power[0];
    for (int f = 1; f < 9; f++)
        if (power[f] > m)
            m = power[f];
    if (m < 50)
        return ' ';
    int present[9], n = 0;
    for (int f = 0; f < 9; f++)
        if (power[f] > m / 10)
            present[n++] = f;
    if (n == 1)
        return present[0] == 4 ? 'F' : '?';
    if (n != 2)
        return '?';
    int row = present[0], column = present[1];  // ascending: rows come first
    if (row > 3 || column < 5)
        return '?';
    return keys[row][column - 5];
}

str dtmf_detector::take_digits()
{
    str out = digits;
    digits.clear();
    return out;
}

char dtmf_detector::stable_char() const
{
    return history[0] == history[1] && history[1] == history[2] ? history[0] : '?';
}

void dtmf_generator::reset()
{
    low_phase = high_phase = 0;
    key = 0;
}

void dtmf_generator::restart() { low_phase = high_phase = 0; }

str dtmf_generator::next_10ms(int new_key)
{
    str out('\0', 160);
    if (new_key < 0 || new_key > 11)
        return out;
    if (new_key != key) {
        restart();
        key = new_key;
    }
    const tone_table& low = tables().t[key_tones[key][0]];
    const tone_table& high = tables().t[key_tones[key][1]];
    unsigned char* o = out.writable_data();
    for (int i = 0; i < 80; i++) {
        int16_t v = int16_t(low.v[low_phase] + high.v[high_phase]);
        o[2 * i] = uint8_t(uint16_t(v) & 0xFF);
        o[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
        if (++low_phase >= low.n)
            low_phase = 0;
        if (++high_phase >= high.n)
            high_phase = 0;
    }
    return out;
}
