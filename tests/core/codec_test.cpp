#include "core/codec.h"

#include "core/str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

} // namespace

TEST(codec, hex_encode)
{
    str bytes("\x0a\xff");
    EXPECT_EQ(s(hex_encode(bytes, false)), "0aff");
    EXPECT_EQ(s(hex_encode(bytes, true)), "0AFF");
    EXPECT_EQ(s(hex_encode(str(), true)), "");
    EXPECT_EQ(s(hex_encode(str("\x00\x01\x7f\x80", 4), false)), "00017f80");
}

TEST(codec, url_decoding_with_each_option)
{
    const url_decoding form{}, paths = url_escapes_only;
    const url_decoding pages{.plus_is_blank = false, .invalid = url_decoding::non_digit_is_32};
    const url_decoding sloppy_form{.invalid = url_decoding::non_digit_is_32};
    const url_decoding uris{.plus_is_blank = false, .form_lines = false, .invalid = url_decoding::non_digit_is_0};
    struct decode_case {
        const char* text;
        url_decoding how;
        std::string decoded;
    };
    const decode_case cases[] = {
        {"", form, ""},
        {"plain", form, "plain"},
        {"a+b%20c=d&e", form, "a b c:d\ne"},
        {"a+b%20c=d&e", paths, "a+b c=d&e"},
        {"a+b%20c=d&e", pages, "a+b c:d\ne"},
        {"%41%62%2b%2B%3d", form, "Ab++="},
        // An escape that is not two digits: as it stands, as 32, or as 0.
        {"%zz%4g", form, "%zz%4g"},
        {"%zz", sloppy_form, " "},
        {"%4z", pages, std::string(1, char((16 * 4 + 32) & 0xFF))},
        {"%zz%4z", uris, std::string(1, '\0') + "@"},
        // Too near the end for an escape: the "%" always stands.
        {"x%4", form, "x%4"},
        {"x%4", sloppy_form, "x%4"},
        {"x%4", uris, "x%4"},
        {"%", uris, "%"},
        {"a+b=c", uris, "a+b=c"},
        {"%%41", paths, "%A"},
        {"%00", paths, std::string(1, '\0')},
    };
    for (const decode_case& k : cases)
        EXPECT_EQ(s(url_decode_form(str(k.text), k.how)), k.decoded) << k.text;
}
