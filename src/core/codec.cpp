#include "core/codec.h"

str hex_encode(const str& bytes, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int len = bytes.length();
    str out;
    if (len == 0)
        return out;
    unsigned char* p = out.writable(2 * len);
    for (int i = 0; i < len; i++) {
        unsigned char b = bytes.at(i);
        p[2 * i] = static_cast<unsigned char>(digits[b >> 4]);
        p[2 * i + 1] = static_cast<unsigned char>(digits[b & 15]);
    }
    return out;
}
