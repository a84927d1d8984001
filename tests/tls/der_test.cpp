#include <gtest/gtest.h>

#include "tls/der.h"
#include "tls_fixture.h"

namespace {

str bytes(std::initializer_list<int> list)
{
    str out;
    for (int b : list)
        out.append_char(char(b));
    return out;
}

struct read_case {
    const char* what;
    str input;
    int tag;
    str content;
    str rest;
};

TEST(der_read, table_of_cases)
{
    const read_case cases[] = {
        {"short form", bytes({0x02, 0x01, 0x05, 0xAA}), 0x02, bytes({0x05}), bytes({0xAA})},
        {"empty content", bytes({0x05, 0x00, 0x01}), 0x05, str(), bytes({0x01})},
        {"one length byte", bytes({0x04, 0x81, 0x02, 0x10, 0x11}), 0x04, bytes({0x10, 0x11}), str()},
        {"two length bytes", bytes({0x04, 0x82, 0x00, 0x01, 0x33, 0x44}), 0x04, bytes({0x33}), bytes({0x44})},
        {"leading zero bytes skipped", bytes({0x00, 0x00, 0x02, 0x01, 0x07}), 0x02, bytes({0x07}), str()},
        {"PrintableString read as UTF8String", bytes({0x13, 0x01, 'a'}), 0x0C, bytes({'a'}), str()},
        {"GeneralizedTime read as UTCTime", bytes({0x18, 0x01, '2'}), 0x17, bytes({'2'}), str()},
        {"length past the end gives what is there", bytes({0x04, 0x81, 0x09, 0x01, 0x02}), 0x04,
         bytes({0x01, 0x02}), str()},
        {"length bytes missing", bytes({0x04, 0x84, 0x01}), 0x04, str(), str()},
        {"nine length bytes take the rest", bytes({0x04, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE}), 0x04,
         bytes({0xEE}), str()},
        {"a huge four-byte length is clipped", bytes({0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), 0x04,
         bytes({0x01}), str()},
    };
    for (const read_case& c : cases) {
        str input = c.input;
        EXPECT_EQ(hex(der_read(c.tag, input)), hex(c.content)) << c.what;
        EXPECT_EQ(hex(input), hex(c.rest)) << c.what;
    }
}

TEST(der_read, refusals_leave_the_input_unchanged)
{
    const str cases[] = {bytes({0x02}), bytes({0x03, 0x01, 0x00}), str(), bytes({0x00, 0x00, 0x00})};
    for (const str& original : cases) {
        str input = original;
        EXPECT_TRUE(der_read(0x02, input).is_empty());
        EXPECT_EQ(hex(input), hex(original));
    }
}

TEST(der_read, any_gives_the_tag_and_element_gives_the_whole_encoding)
{
    str input = bytes({0x00, 0x30, 0x03, 0x02, 0x01, 0x09, 0xFF});
    int tag = 0;
    str copy = input;
    EXPECT_EQ(hex(der_read_any(copy, tag)), "020109");
    EXPECT_EQ(tag, 0x30);
    str element;
    EXPECT_EQ(hex(der_read_element(0x30, input, element)), "020109");
    EXPECT_EQ(hex(element), "3003020109");
    EXPECT_EQ(hex(input), "FF");
    str empty;
    der_read_any(empty, tag);
    EXPECT_EQ(tag, 0);
}

TEST(der_encode, length_forms)
{
    const struct {
        int size;
        const char* header;
    } cases[] = {
        {0, "0400"}, {127, "047F"}, {128, "048180"}, {255, "0481FF"}, {256, "04820100"}, {65535, "0482FFFF"},
        {65536, "0483010000"},
    };
    for (const auto& c : cases) {
        const str encoded = der_encode(0x04, str(char('x'), c.size));
        const int header = encoded.length() - c.size;
        EXPECT_EQ(hex(encoded.left(header)), c.header) << c.size;
        str back = encoded;
        EXPECT_EQ(der_read(0x04, back).length(), c.size);
    }
}

TEST(pem_decode_blocks, markers_and_line_ends)
{
    // "AQID" is 01 02 03, "BAUG" is 04 05 06.
    const struct {
        const char* what;
        const char* text;
        const char* blocks;   // hex of each block joined by "|"
    } cases[] = {
        {"one block, CR LF", "-----BEGIN CERTIFICATE-----\r\nAQID\r\n-----END CERTIFICATE-----\r\n", "010203"},
        {"two blocks, LF, blanks", "  -----BEGIN CERTIFICATE-----\n\tAQ ID \n-----END CERTIFICATE-----\n"
                                   "-----BEGIN CERTIFICATE-----\nBAUG\n-----END CERTIFICATE-----",
         "010203|040506"},
        {"lone CR line ends", "-----BEGIN CERTIFICATE-----\rAQ\rID\r-----END CERTIFICATE-----\r", "010203"},
        {"end before any begin gives an empty block", "-----END CERTIFICATE-----\n", ""},
        {"two end lines give the block twice",
         "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n-----END CERTIFICATE-----\n",
         "010203|010203"},
        {"text after the last end line is ignored", "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\nBAUG\n",
         "010203"},
        {"labels compared in upper case", "-----begin certificate-----\nAQID\n-----end certificate-----\n", "010203"},
        {"other markers ignored", "-----BEGIN CERTIFICATE-----\nAQ\n-----X-----\nID\n-----END CERTIFICATE-----\n",
         "010203"},
        {"decoding stops at =", "-----BEGIN CERTIFICATE-----\nAQI=\nAAAA\n-----END CERTIFICATE-----\n", "0102"},
        {"no block", "just text\n", nullptr},
    };
    for (const auto& c : cases) {
        const std::vector<str> blocks = pem_decode_blocks(c.text, "BEGIN CERTIFICATE", "END CERTIFICATE");
        std::string joined;
        for (size_t i = 0; i < blocks.size(); i++)
            joined += (i ? "|" : "") + hex(blocks[i]);
        if (c.blocks == nullptr)
            EXPECT_TRUE(blocks.empty()) << c.what;
        else
            EXPECT_EQ(joined, c.blocks) << c.what;
    }
}

}  // namespace
