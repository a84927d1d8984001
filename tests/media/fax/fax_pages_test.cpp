// T.4 coding: the code tables and decode trees, the line decoders of the
// fax document, and the page coder, the last checked against spandsp's
// two-dimensional coder too.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "fax_peer.h"
#include "media/fax/fax_document.h"
#include "media/fax/fax_pages.h"

namespace {

std::vector<uint8_t> bits_of(const std::string& text)
{
    std::vector<uint8_t> bits;
    for (char c : text)
        if (c == '0' || c == '1')
            bits.push_back(c == '1' ? 1 : 0);
    return bits;
}

std::string bit_text(const str& octets, int count)
{
    std::string out;
    for (int i = 0; i < count; i++)
        out += ((octets.at(i / 8) >> (7 - i % 8)) & 1) ? '1' : '0';
    return out;
}

fax_document document_of(const std::string& bits)
{
    fax_document d;
    d.set_page_format(1, 0, 0, 1728);
    d.set_line_bits(bits_of(bits));
    return d;
}

TEST(fax_pages, every_code_word_decodes_to_its_run)
{
    // The trees accept each word of the tables, and a word never runs on
    // into another (a prefix would decode short).
    for (const bool white : {true, false}) {
        const auto& terminating = white ? t4_white_terminating : t4_black_terminating;
        const auto& makeup = white ? t4_white_makeup : t4_black_makeup;
        for (size_t r = 0; r < 64; r++) {
            fax_document d = document_of(terminating[r]);
            uint32_t pos = 0;
            EXPECT_EQ(d.decode_run(pos, white), int(r)) << white << " " << r;
            EXPECT_EQ(pos, std::string(terminating[r]).size());
        }
        for (size_t i = 0; i < 40; i++) {
            // A make-up word needs its terminating word.
            fax_document d = document_of(std::string(makeup[i]) + terminating[5]);
            uint32_t pos = 0;
            EXPECT_EQ(d.decode_run(pos, white), int(64 * (i + 1) + 5)) << white << " " << i;
        }
    }
}

TEST(fax_pages, runs_decode_as_the_standard_gives_them)
{
    struct run_case {
        const char* bits;
        bool white;
        int run;
    } cases[] = {
        {"00110101", true, 0},
        {"010011011 00110101", true, 1728},
        {"0000001111 0000110111", false, 64},
        {"000000011111 11011 0111", true, 2626},
        {"00000000", true, -1},   // the start of an EOL is no code
        {"00000000", false, -1},
        {"11011", true, -1},      // a make-up word alone: the bits end first
        {"0100", true, -1},       // cut short
    };
    for (const run_case& c : cases) {
        fax_document d = document_of(c.bits);
        uint32_t pos = 0;
        EXPECT_EQ(d.decode_run(pos, c.white), c.run) << c.bits;
    }
}

TEST(fax_pages, one_dimensional_lines)
{
    // 1728 white pixels, then bits that form no code: dropped.
    fax_document d = document_of("010011011 00110101 0000000");
    d.decode_line_1d(0);
    EXPECT_EQ(d.last_pixel(), 1727);
    EXPECT_EQ(d.line_length(), 17u);

    // Before the page format there are no pixel lines: nothing decodes.
    fax_document none;
    none.set_line_bits(bits_of("010011011 00110101"));
    none.decode_line_1d(0);
    EXPECT_EQ(none.last_pixel(), -1);
}

TEST(fax_pages, two_dimensional_modes)
{
    // V0 against an all-white reference: the whole line white.
    fax_document v0 = document_of("1");
    v0.decode_line_2d(0);
    EXPECT_EQ(v0.changing_b1(), 1728);
    EXPECT_EQ(v0.last_pixel(), 1727);
    EXPECT_EQ(std::count(v0.reference_pixels().begin(), v0.reference_pixels().end(), 1), 1728);

    // Horizontal at line start, 5 white ("1100") and 3 black ("10").
    fax_document h = document_of("001 1100 10");
    h.decode_line_2d(0);
    EXPECT_EQ(h.last_pixel(), 8);
    const std::vector<uint8_t>& px = h.reference_pixels();
    for (int i = 0; i <= 8; i++)
        EXPECT_EQ(px[size_t(i)], (i >= 5 && i <= 7) ? 0 : 1) << i;

    // Pass against a reference whose pixels 10 to 19 are black.
    fax_document p = document_of("0001");
    for (int i = 10; i < 20; i++)
        p.reference_pixels()[size_t(i)] = 0;
    p.decode_line_2d(0);
    EXPECT_EQ(p.changing_b1(), 10);
    EXPECT_EQ(p.changing_b2(), 20);
    EXPECT_EQ(p.last_pixel(), 20);
    for (int i = 0; i <= 20; i++)
        EXPECT_EQ(p.reference_pixels()[size_t(i)], 1) << i;
}

TEST(fax_pages, page_coder_edges)
{
    // An all-white row: the EOL, "010011011" and "00110101": 29 bits.
    const str white_row = encode_fax_page(str(char(0), 216), 1728, 1);
    EXPECT_EQ(bit_text(white_row, 29), "000000000001" "010011011" "00110101");
    // No rows: the six EOLs only.
    const str empty = encode_fax_page(str(), 1728, 0);
    EXPECT_EQ(bit_text(empty, empty.length() * 8), bit_text(str("\x00\x10\x01\x00\x10\x01\x00\x10\x01", 9), 72));
    // A row that starts black begins with the white word for 0.
    str black_start(char(0), 216);
    black_start.set_at(0, 0x80);
    EXPECT_EQ(bit_text(encode_fax_page(black_start, 1728, 1), 20), "000000000001" "00110101");
    // A short raster is padded with white rows.
    EXPECT_EQ(encode_fax_page(str(), 1728, 2), encode_fax_page(str(char(0), 432), 1728, 2));
}

// The coded bits of a page fed to a document, as the T.38 receiver does.
void feed(fax_document& d, const str& coded, bool lsb_first)
{
    for (int i = 0; i < coded.length(); i++)
        for (int b = 0; b < 8; b++)
            d.add_bit((coded.at(i) >> (lsb_first ? b : 7 - b)) & 1);
}

TEST(fax_pages, coded_pages_decode_line_for_line_in_the_document)
{
    const fax_raster page = test_page(200, 3);
    fax_document d;
    d.set_page_format(1, 0, 0, 1728);
    feed(d, encode_fax_page(page.as_str(), 1728, page.rows), false);
    EXPECT_EQ(d.rows_on_page(), 200);
}

TEST(fax_pages, two_dimensional_pages_from_spandsp_decode_to_the_same_pixels)
{
    const std::string file = ::testing::TempDir() + "fax_pages_2d_" + std::to_string(getpid()) + ".tif";
    const fax_raster page = test_page(100, 2);
    ASSERT_TRUE(write_fax_tiff(file, {page}));
    t4_tx_state_t* tx = t4_tx_init(nullptr, file.c_str(), -1, -1);
    ASSERT_NE(tx, nullptr);
    t4_tx_set_tx_encoding(tx, T4_COMPRESSION_ITU_T4_2D);
    t4_tx_set_min_bits_per_row(tx, 0);
    ASSERT_EQ(t4_tx_start_page(tx), 0);
    str coded;
    uint8_t chunk[256];
    for (int n; (n = t4_tx_get_chunk(tx, chunk, int(sizeof chunk))) > 0;)
        coded.append_bytes(chunk, n);
    t4_tx_end_page(tx);
    t4_tx_free(tx);
    std::remove(file.c_str());

    // spandsp sends the first bit in the least significant bit.
    fax_document d;
    d.set_page_format(1, 0, 4, 1728);
    int rows = 0;
    bool same = true;
    for (int i = 0; i < coded.length(); i++) {
        for (int b = 0; b < 8; b++) {
            d.add_bit((coded.at(i) >> b) & 1);
            if (d.rows_on_page() != rows) {
                // A line was kept: its pixels are now the reference line.
                const std::vector<uint8_t>& px = d.reference_pixels();
                for (int x = 0; x < 1728; x++) {
                    const bool black = (page.bits[size_t(rows) * 216 + size_t(x / 8)] >> (7 - x % 8)) & 1;
                    same = same && px[size_t(x)] == (black ? 0 : 1);
                }
                rows = d.rows_on_page();
            }
        }
    }
    EXPECT_EQ(rows, 100);
    EXPECT_TRUE(same);
}

}  // namespace
