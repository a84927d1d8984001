#include "core/crc32.h"

namespace {

// Slicing by four: four tables let the loop take a 32-bit word per step.
struct crc_tables {
    uint32_t t[4][256];
    crc_tables()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; i++)
            for (int s = 1; s < 4; s++)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

const crc_tables& tables()
{
    static const crc_tables t;
    return t;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t len)
{
    const crc_tables& tb = tables();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    while (len >= 4) {
        c ^= uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        c = tb.t[3][c & 0xFF] ^ tb.t[2][(c >> 8) & 0xFF] ^ tb.t[1][(c >> 16) & 0xFF] ^ tb.t[0][c >> 24];
        p += 4;
        len -= 4;
    }
    while (len--)
        c = tb.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t crc32_bytes(const void* data, size_t len) { return crc32_update(0, data, len); }

uint32_t crc32(const str& bytes) { return crc32_bytes(bytes.bytes(), size_t(bytes.length())); }
