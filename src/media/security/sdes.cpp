#include "media/security/sdes.h"

#include <cstring>

#include "core/codec.h"
#include "media/security/srtp.h"

namespace {

bool is_decimal(const str& s) { return !s.is_empty() && s.is_digits() && s.length() <= 9; }

}  // namespace

bool parse_sdes_crypto(const str& value, sdes_crypto& out)
{
    static const str blanks(" \t");
    str tag = value.word(0, blanks);
    str suite = value.word(1, blanks);
    str params = value.word(2, blanks);
    if (!is_decimal(tag))
        return false;
    int tag_length = srtp_suite_tag_length(suite);
    if (tag_length < 0 || (tag_length == 0 && !srtp_allow_unauthenticated))
        return false;
    if (params.length() < 7 || !params.left(7).equals_nocase("inline:"))
        return false;
    str rest = params.substr_from(7);
    int bar = rest.find_char('|');
    str key64 = bar < 0 ? rest : rest.left(bar);
    str key = base64_decode(key64);
    if (key.length() != 30)
        return false;
    sdes_crypto c;
    c.tag = tag.to_int();
    c.suite = suite;
    c.key_material = key;
    c.tag_length = tag_length;
    // Lifetime (no ':') and MKI ("value:length") may follow in that order.
    while (bar >= 0) {
        rest = rest.substr_from(bar + 1);
        bar = rest.find_char('|');
        str field = bar < 0 ? rest : rest.left(bar);
        int colon = field.find_char(':');
        if (colon < 0)
            continue;
        str mki = field.left(colon), length = field.substr_from(colon + 1);
        if (!is_decimal(mki) || !is_decimal(length) || length.to_int() < 1 || length.to_int() > 128)
            return false;
        c.mki = mki.to_unsigned();
        c.mki_length = length.to_int();
    }
    out = c;
    return true;
}

bool choose_sdes_crypto(const std::vector<str>& values, sdes_crypto& out)
{
    for (const str& v : values)
        if (parse_sdes_crypto(v, out))
            return true;
    return false;
}

namespace {

unsigned char* put_bytes(unsigned char* at, const void* bytes, int n)
{
    if (n > 0)
        std::memcpy(at, bytes, size_t(n));
    return at + n;
}

}  // namespace

str sdes_crypto_line(int tag, const str& suite, const str& key_material)
{
    // Written through one pointer into a block of its exact size: every
    // offer and answer builds the line, and an append per piece and per
    // base64 group cost more than the bytes. The key's text is that of
    // base64_encode(key_material, 18), "=" padding and line breaks alike.
    const str tag_text(tag, 1);
    const int n = key_material.length();
    const int length = 9 + tag_text.length() + 1 + suite.length() + 8 + int(base64_encoded_length(n, 18));
    str line;
    unsigned char* at = line.writable(length);
    at = put_bytes(at, "a=crypto:", 9);
    at = put_bytes(at, tag_text.bytes(), tag_text.length());
    *at++ = ' ';
    at = put_bytes(at, suite.bytes(), suite.length());
    at = put_bytes(at, " inline:", 8);
    base64_encode_to(at, key_material.bytes(), n, 18);
    return line;
}
