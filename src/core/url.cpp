#include "core/url.h"

#include "core/codec.h"
#include "core/pool.h"

namespace {

bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '-';
}

} // namespace

str url_encode(const str& text)
{
    int len = text.length();
    int first = 0;
    while (first < len && is_unreserved(text.at(first)))
        first++;
    if (first == len)
        return text;
    // The digits of every byte come from one hex_encode of the whole text.
    str hex = hex_encode(text, false);
    str out;
    int64_t room = first + 3 * int64_t(len - first);
    if (room <= pool_largest_block_size)
        out.reserve(static_cast<int>(room));
    out.append(text.left(first));
    for (int i = first; i < len; i++) {
        unsigned char c = text.at(i);
        if (is_unreserved(c)) {
            out.append_char(static_cast<char>(c));
        } else {
            char e[3] = {'%', static_cast<char>(hex.at(2 * i)), static_cast<char>(hex.at(2 * i + 1))};
            out.append_bytes(e, 3);
        }
    }
    return out;
}
