// Header names matched a word at a time read exactly as the byte-by-byte
// comparison without case: every byte value in every place of every name
// looked for, the names in any letter case, and lengths that differ.
#include <gtest/gtest.h>

#include <string>

#include "net/framing.h"
#include "sip/header_name_key.h"

namespace {

struct key_row {
    const char* name;
    header_name_key key;
};

// The names the parser and the framing check look for, and names of the
// lengths in between, so that each way of loading the bytes is taken.
constexpr key_row rows[] = {
    {"l", make_header_name_key("l")},
    {"To", make_header_name_key("To")},
    {"Via", make_header_name_key("Via")},
    {"CSeq", make_header_name_key("CSeq")},
    {"Route", make_header_name_key("Route")},
    {"X-Call", make_header_name_key("X-Call")},
    {"Call-ID", make_header_name_key("Call-ID")},
    {"Contact1", make_header_name_key("Contact1")},
    {"Call-Info", make_header_name_key("Call-Info")},
    {"Max-Forwards", make_header_name_key("Max-Forwards")},
    {"Content-Length", make_header_name_key("Content-Length")},
    {"P-Asserted-Identity", make_header_name_key("P-Asserted-Identity")},
};

bool by_bytes(const std::string& text, const char* name)
{
    return bytes_equal_nocase(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()), name);
}

bool by_key(const std::string& text, const header_name_key& key)
{
    return header_name_matches(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()), key);
}

TEST(header_name_key, every_byte_in_every_place_reads_as_the_bytewise_comparison)
{
    for (const key_row& row : rows) {
        const std::string name(row.name);
        EXPECT_TRUE(by_key(name, row.key)) << name;
        for (size_t at = 0; at < name.size(); at++) {
            for (int byte = 0; byte < 256; byte++) {
                std::string text = name;
                text[at] = char(byte);
                ASSERT_EQ(by_key(text, row.key), by_bytes(text, row.name))
                    << name << " with byte " << byte << " at " << at;
            }
        }
    }
}

TEST(header_name_key, letter_case_blanks_and_lengths)
{
    const struct {
        const char* text;
        const char* name;
        bool matches;
    } cases[] = {
        {"content-length", "Content-Length", true},
        {"CONTENT-LENGTH", "Content-Length", true},
        {"cOnTeNt-LeNgTh", "Content-Length", true},
        // A CR differs from "-" by the case bit alone: still another byte.
        {"Content\rLength", "Content-Length", false},
        {"Call\rID", "Call-ID", false},
        {"Call-Id", "Call-ID", true},
        {"Content-Length ", "Content-Length", false},
        {"Content-Lengt", "Content-Length", false},
        {"Max-Forwards", "Max-Forwards", true},
        {"Max_Forwards", "Max-Forwards", false},
        {"L", "l", true},
        {"", "l", false},
        {"tO", "To", true},
        {"T0", "To", false},
        {"cseq", "CSeq", true},
        {"CSeq2", "CSeq", false},
    };
    for (const auto& c : cases) {
        const header_name_key key = make_header_name_key(c.name);
        EXPECT_EQ(by_key(c.text, key), c.matches) << c.text << " / " << c.name;
        EXPECT_EQ(by_bytes(c.text, c.name), c.matches) << c.text << " / " << c.name;
    }
}

}  // namespace
