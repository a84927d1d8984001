#pragma once
// Reading the codec test sequences of tests/data/codecs.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string codec_data_path(const std::string& name) { return std::string(PBX_TEST_DATA) + "/codecs/" + name; }

// 16-bit little-endian words of a whole file; empty when it cannot be read.
inline std::vector<int16_t> read_words(const std::string& name)
{
    std::ifstream in(codec_data_path(name), std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); i++)
        words[i] = int16_t(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
    return words;
}

inline std::vector<int> read_numbers(const std::string& name)
{
    std::ifstream in(codec_data_path(name));
    std::vector<int> values;
    int v;
    while (in >> v)
        values.push_back(v);
    return values;
}
