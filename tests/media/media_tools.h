#pragma once
// Running the outside audio tools (sox, ffmpeg, espeak-ng, multimon-ng) from
// the media tests, with files under the test's temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline bool have_tool(const char* name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its standard output, and the exit status in status.
inline std::string run_command(const std::string& command, int& status)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    status = pclose(p);
    return out;
}

// The process id keeps apart tests that run at the same time (ctest -j, other
// checkouts) and use the same name.
inline std::string temp_file(const std::string& name)
{
    return ::testing::TempDir() + "media_" + std::to_string(getpid()) + "_" + name;
}

inline std::vector<int16_t> read_raw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> v(b.size() / 2);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = int16_t(uint16_t(b[2 * i] | b[2 * i + 1] << 8));
    return v;
}

inline void write_raw(const std::string& path, const std::vector<int16_t>& v)
{
    std::ofstream out(path, std::ios::binary);
    for (int16_t s : v) {
        char b[2] = {char(uint16_t(s) & 0xFF), char(uint16_t(s) >> 8)};
        out.write(b, 2);
    }
}

inline void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
