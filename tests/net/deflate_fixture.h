#pragma once
// Helpers shared by the DEFLATE tests: reading vector files, building
// streams bit by bit, reading back the tokens of a fixed-code block, and
// asking python3's zlib about our output.
#include <cstdint>
#include <string>
#include <vector>

#include "core/str.h"
#include "support/std_text.h"

std::string read_test_file(const std::string& path);
str to_str(const std::string& bytes);
std::string hex_of(const std::string& bytes);

// Writes DEFLATE bit fields: plain numbers least significant bit first,
// Huffman codes first bit first (RFC 1951 section 3.1.1).
class bit_writer
{
  public:
    void bits(uint32_t value, int count);
    void code(uint32_t code, int length);
    void align();
    std::string bytes() const;

  private:
    std::string out_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// The canonical code of each symbol for a list of code lengths.
std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths);

struct fixed_token
{
    bool match;
    int value;    // the literal byte, or the match piece length
    int distance; // for a match
    int code_bits; // bits of the literal or length code
};

// The tokens of the fixed-code block that follows the 2-byte zlib header of
// a stream, up to its end-of-block code. ok is false when the stream does
// not hold such a block.
std::vector<fixed_token> fixed_block_tokens(const std::string& stream, bool& ok);

// Runs a python3 program with the given text on its standard input;
// returns its exit code and fills output with its standard output.
int run_python(const std::string& program, const std::string& input, std::string& output);
