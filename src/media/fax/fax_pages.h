#pragma once
// Fax pages in ITU-T T.4 coding (Group 3): the run-length code tables, the
// decode trees the fax document walks for every received line, and the
// page coder the outgoing fax job runs on each page bitmap.
//
// The page coder writes modified Huffman only: an EOL (000000000001)
// before each line, no fill bits, six EOLs (return to control) at the end
// of the page; the first bit of each octet is its most significant bit.
#include <array>
#include <cstdint>

#include "core/str.h"

// The code words of T.4, as "0"/"1" characters in the order they are sent:
// terminating words for runs of 0 to 63 pixels, and make-up words for
// 64 * (i + 1) pixels (entries 27 to 39 are the extended make-up words for
// 1792 to 2560, shared by both colours).
extern const std::array<const char*, 64> t4_white_terminating;
extern const std::array<const char*, 64> t4_black_terminating;
extern const std::array<const char*, 40> t4_white_makeup;
extern const std::array<const char*, 40> t4_black_makeup;

// One node of a decode tree: for an input bit b, leaf[b] says whether
// value[b] is a run length (a complete code word) or the next node; a
// value of -1 means no code word goes on with that bit.
struct t4_tree_node {
    uint8_t leaf[2] = {0, 0};
    int32_t value[2] = {-1, -1};
};
// The decode tree of a colour, node 0 its root; built once from the tables.
const t4_tree_node* t4_decode_tree(bool white);

// Codes one page: raster holds height rows of width / 8 bytes, the
// leftmost pixel in the most significant bit, 1 black. A shorter raster is
// padded with white rows; pixels outside it read as white.
class fax_page_coder {
public:
    fax_page_coder(const str& raster, int width, int height);
    str encode();

private:
    void encode_line(int row);
    int run_length(int x, int row, bool black) const;
    bool pixel(int x, int row) const;
    void put_eol();
    void put_bit(bool bit);
    void put_code(const char* word);

    str raster;
    int width;
    int height;
    uint8_t out_byte = 0;
    int out_bits = 0;
    str output;
};

// A page bitmap of lines rows (width pixels each) coded as above.
str encode_fax_page(const str& bitmap, int width, int lines);
