#include "net/deflate_fixture.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

std::string read_test_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

str to_str(const std::string& bytes)
{
    return str(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

std::string hex_of(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void bit_writer::bits(uint32_t value, int count)
{
    acc_ |= static_cast<uint64_t>(value) << count_;
    count_ += count;
    while (count_ >= 8) {
        out_ += static_cast<char>(acc_ & 0xFF);
        acc_ >>= 8;
        count_ -= 8;
    }
}

void bit_writer::code(uint32_t code, int length)
{
    for (int i = length - 1; i >= 0; i--)
        bits((code >> i) & 1, 1);
}

void bit_writer::align()
{
    if (count_ > 0)
        bits(0, 8 - count_);
}

std::string bit_writer::bytes() const
{
    std::string out = out_;
    if (count_ > 0)
        out += static_cast<char>(acc_ & 0xFF);
    return out;
}

std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths)
{
    int count[16] = {};
    for (int len : lengths)
        count[len]++;
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int len = 1; len < 16; len++) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++) {
        if (lengths[i] > 0)
            codes[i] = next[lengths[i]]++;
    }
    return codes;
}

namespace {

struct bit_reader
{
    const std::string& s;
    size_t bit = 0;
    bool overrun = false;

    uint32_t one()
    {
        if (bit / 8 >= s.size()) {
            overrun = true;
            return 0;
        }
        uint32_t v = (static_cast<unsigned char>(s[bit / 8]) >> (bit % 8)) & 1;
        bit++;
        return v;
    }
    uint32_t plain(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v |= one() << i;
        return v;
    }
};

const int length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

} // namespace

std::vector<fixed_token> fixed_block_tokens(const std::string& stream, bool& ok)
{
    std::vector<fixed_token> tokens;
    ok = false;
    if (stream.size() < 2)
        return tokens;
    bit_reader r{stream};
    r.bit = 16;
    r.plain(1); // BFINAL
    if (r.plain(2) != 1)
        return tokens;
    while (!r.overrun) {
        uint32_t code = 0;
        int symbol = -1;
        int bits = 0;
        for (bits = 1; bits <= 9 && symbol < 0; bits++) {
            code = (code << 1) | r.one();
            if (bits == 7 && code <= 23)
                symbol = 256 + static_cast<int>(code);
            else if (bits == 8 && code >= 0x30 && code <= 0xBF)
                symbol = static_cast<int>(code) - 0x30;
            else if (bits == 8 && code >= 0xC0 && code <= 0xC7)
                symbol = 280 + static_cast<int>(code) - 0xC0;
            else if (bits == 9)
                symbol = 144 + static_cast<int>(code) - 0x190;
        }
        bits--;
        if (symbol < 256) {
            tokens.push_back({false, symbol, 0, bits});
            continue;
        }
        if (symbol == 256)
            break;
        if (symbol > 285)
            return tokens;
        int c = symbol - 257;
        int length = length_base[c] + static_cast<int>(r.plain(length_extra[c]));
        uint32_t dcode = 0;
        for (int i = 0; i < 5; i++)
            dcode = (dcode << 1) | r.one();
        if (dcode > 29)
            return tokens;
        int distance = distance_base[dcode] + static_cast<int>(r.plain(distance_extra[dcode]));
        tokens.push_back({true, length, distance, bits});
    }
    ok = !r.overrun;
    return tokens;
}

int run_python(const std::string& program, const std::string& input, std::string& output)
{
    char dir[] = "/tmp/pbx_deflate_XXXXXX";
    if (!mkdtemp(dir))
        return -1;
    std::string base = dir;
    {
        std::ofstream(base + "/prog.py", std::ios::binary) << program;
        std::ofstream(base + "/input", std::ios::binary) << input;
    }
    std::string cmd = "python3 " + base + "/prog.py < " + base + "/input > " + base + "/output";
    int rc = std::system(cmd.c_str());
    output = read_test_file(base + "/output");
    std::remove((base + "/prog.py").c_str());
    std::remove((base + "/input").c_str());
    std::remove((base + "/output").c_str());
    rmdir(dir);
    return rc;
}
