#include "media/codecs/g711.h"

#include <cstring>

namespace {

// The segment end points of G.711 on the 14-bit (µ-law) and 13-bit (A-law)
// magnitudes.
constexpr int ulaw_segment_end[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int alaw_segment_end[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

int segment_of(int value, const int* ends)
{
    for (int i = 0; i < 8; i++)
        if (value <= ends[i])
            return i;
    return 8;
}

// µ-law code of a 14-bit value -8192..8191 (bias 33 on the 14-bit scale).
uint8_t ulaw_of_14bit(int value)
{
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    if (value > 8159)
        value = 8159;
    value += 33;
    int seg = segment_of(value, ulaw_segment_end);
    if (seg >= 8)
        return uint8_t(0x7F ^ mask);
    return uint8_t(((seg << 4) | ((value >> (seg + 1)) & 0xF)) ^ mask);
}

int ulaw_expand(uint8_t byte)
{
    int u = ~byte & 0xFF;
    int t = ((u & 0x0F) << 3) + 132;
    t <<= (u & 0x70) >> 4;
    return (u & 0x80) ? 132 - t : t - 132;
}

int alaw_expand(uint8_t byte)
{
    int a = byte ^ 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else
        t = (t + 0x108) << (seg - 1);
    return (a & 0x80) ? t : -t;
}

uint8_t alaw_compress(int sample)
{
    int value = sample >> 3;
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    int seg = segment_of(value, alaw_segment_end);
    if (seg >= 8)
        return uint8_t(0x7F ^ mask);
    int code = seg << 4;
    code |= seg < 2 ? (value >> 1) & 0xF : (value >> seg) & 0xF;
    return uint8_t(code ^ mask);
}

struct g711_tables {
    uint8_t compress[16384];  // index: 14-bit value + 8192
    int16_t expand[256];
    uint8_t u_to_a[256];
    uint8_t a_to_u[256];
    g711_tables()
    {
        for (int i = 0; i < 16384; i++)
            compress[i] = ulaw_of_14bit(i - 8192);
        for (int b = 0; b < 256; b++)
            expand[b] = int16_t(ulaw_expand(uint8_t(b)));
        // The code conversions go through the linear value of the code, so
        // that a conversion and back returns the code wherever both laws
        // can represent the value.
        for (int b = 0; b < 256; b++) {
            u_to_a[b] = alaw_compress(ulaw_expand(uint8_t(b)));
            a_to_u[b] = ulaw_of_14bit(alaw_expand(uint8_t(b)) / 4);
        }
    }
};

const g711_tables& tables()
{
    static const g711_tables t;
    return t;
}

}  // namespace

uint8_t ulaw_encode_sample(int16_t sample) { return tables().compress[sample / 4 + 8192]; }
int16_t ulaw_decode_byte(uint8_t byte) { return tables().expand[byte]; }
uint8_t ulaw_to_alaw_byte(uint8_t byte) { return tables().u_to_a[byte]; }
uint8_t alaw_to_ulaw_byte(uint8_t byte) { return tables().a_to_u[byte]; }
int16_t alaw_decode_byte(uint8_t byte) { return int16_t(alaw_expand(byte)); }
uint8_t alaw_encode_sample(int16_t sample) { return alaw_compress(sample); }

str linear_to_ulaw(const str& samples)
{
    int n = samples.length() / 2;
    str out;
    if (n <= 0)
        return out;
    const g711_tables& t = tables();
    const unsigned char* in = samples.bytes();
    unsigned char* o = out.writable(n);
    for (int i = 0; i < n; i++) {
        int16_t s;
        std::memcpy(&s, in + 2 * i, 2);
        o[i] = t.compress[s / 4 + 8192];
    }
    return out;
}

str ulaw_to_linear(const str& bytes)
{
    int n = bytes.length();
    str out;
    if (n <= 0)
        return out;
    const g711_tables& t = tables();
    const unsigned char* in = bytes.bytes();
    unsigned char* o = out.writable(2 * n);
    for (int i = 0; i < n; i++)
        std::memcpy(o + 2 * i, &t.expand[in[i]], 2);
    return out;
}

namespace {

str convert(const str& bytes, const uint8_t* table)
{
    int n = bytes.length();
    str out;
    if (n <= 0)
        return out;
    const unsigned char* in = bytes.bytes();
    unsigned char* o = out.writable(n);
    for (int i = 0; i < n; i++)
        o[i] = table[in[i]];
    return out;
}

}  // namespace

str ulaw_to_alaw(const str& bytes) { return convert(bytes, tables().u_to_a); }
str alaw_to_ulaw(const str& bytes) { return convert(bytes, tables().a_to_u); }
