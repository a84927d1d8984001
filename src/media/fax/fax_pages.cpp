// T.4 code tables, decode trees and the page coder (fax_pages.h).
#include "media/fax/fax_pages.h"

#include <vector>

const std::array<const char*, 64> t4_white_terminating = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};

const std::array<const char*, 64> t4_black_terminating = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};

#define T4_EXTENDED_MAKEUP                                                                                      \
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100", "000000010101", \
        "000000010110", "000000010111", "000000011100", "000000011101", "000000011110", "000000011111"

const std::array<const char*, 40> t4_white_makeup = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011", T4_EXTENDED_MAKEUP,
};

const std::array<const char*, 40> t4_black_makeup = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101", T4_EXTENDED_MAKEUP,
};

#undef T4_EXTENDED_MAKEUP

namespace {

void add_word(std::vector<t4_tree_node>& tree, const char* word, int run)
{
    size_t node = 0;
    for (const char* c = word; *c; c++) {
        const int bit = *c == '1' ? 1 : 0;
        if (c[1] == 0) {
            tree[node].leaf[bit] = 1;
            tree[node].value[bit] = run;
            return;
        }
        if (tree[node].value[bit] < 0) {
            tree[node].value[bit] = int32_t(tree.size());
            tree.emplace_back();
        }
        node = size_t(tree[node].value[bit]);
    }
}

std::vector<t4_tree_node> build_tree(const std::array<const char*, 64>& terminating,
                                     const std::array<const char*, 40>& makeup)
{
    std::vector<t4_tree_node> tree(1);
    for (size_t r = 0; r < terminating.size(); r++)
        add_word(tree, terminating[r], int(r));
    for (size_t i = 0; i < makeup.size(); i++)
        add_word(tree, makeup[i], int(64 * (i + 1)));
    return tree;
}

}  // namespace

const t4_tree_node* t4_decode_tree(bool white)
{
    static const std::vector<t4_tree_node> white_tree = build_tree(t4_white_terminating, t4_white_makeup);
    static const std::vector<t4_tree_node> black_tree = build_tree(t4_black_terminating, t4_black_makeup);
    return white ? white_tree.data() : black_tree.data();
}

fax_page_coder::fax_page_coder(const str& page, int pixels, int rows)
    : raster(page), width(pixels), height(rows > 0 ? rows : 0)
{
    const int64_t wanted = int64_t((width + 7) / 8) * height;
    if (raster.length() < wanted)
        raster.append(str(static_cast<unsigned char>(0), int(wanted - raster.length())));
}

str fax_page_coder::encode()
{
    for (int row = 0; row < height; row++)
        encode_line(row);
    for (int i = 0; i < 6; i++)
        put_eol();
    if (out_bits > 0)
        output.append_char(char(out_byte));
    out_byte = 0;
    out_bits = 0;
    return output;
}

void fax_page_coder::encode_line(int row)
{
    put_eol();
    bool black = false;
    for (int x = 0; x < width;) {
        const int run = run_length(x, row, black);
        const auto& terminating = black ? t4_black_terminating : t4_white_terminating;
        if (run >= 64) {
            const auto& makeup = black ? t4_black_makeup : t4_white_makeup;
            put_code(makeup[size_t((run - 64) / 64)]);
            put_code(terminating[size_t(run % 64)]);
        } else {
            put_code(terminating[size_t(run)]);
        }
        black = !black;
        x += run;
    }
}

int fax_page_coder::run_length(int x, int row, bool black) const
{
    int n = 0;
    // Runs above 2623 pixels have no code; rows are far shorter.
    while (x + n < width && n < 2623 && pixel(x + n, row) == black)
        n++;
    return n;
}

bool fax_page_coder::pixel(int x, int row) const
{
    const int64_t index = int64_t(width / 8) * row + x / 8;
    if (index < 0 || index >= raster.length())
        return false;
    return (raster.at(int(index)) & (0x80 >> (x % 8))) != 0;
}

void fax_page_coder::put_eol()
{
    for (int i = 0; i < 11; i++)
        put_bit(false);
    put_bit(true);
}

void fax_page_coder::put_bit(bool bit)
{
    if (bit)
        out_byte |= uint8_t(0x80 >> out_bits);
    if (++out_bits == 8) {
        output.append_char(char(out_byte));
        out_byte = 0;
        out_bits = 0;
    }
}

void fax_page_coder::put_code(const char* word)
{
    for (const char* c = word; *c; c++)
        put_bit(*c == '1');
}

str encode_fax_page(const str& bitmap, int width, int lines)
{
    return fax_page_coder(bitmap, width, lines).encode();
}
