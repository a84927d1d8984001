#pragma once
// Helpers shared by the cryptography tests: hexadecimal conversion, running
// openssl or python3 as an oracle, and a scratch folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

inline std::string to_hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string to_hex(const bytes& b)
{
    return to_hex(b.data(), b.size());
}

inline bytes from_hex(const std::string& h)
{
    bytes out;
    int high = -1;
    for (char ch : h) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else
            continue; // blanks and line breaks inside long vectors
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline bytes ascii(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

// Runs a shell command and returns what it printed; exit status in *status.
inline std::string run_command(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int rc = pclose(f);
    if (status)
        *status = rc;
    return out;
}

inline void write_file(const std::string& path, const bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bytes read_file_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string test_data(const std::string& name)
{
    return std::string(PBX_TEST_DATA) + "/crypto/" + name;
}

// A private scratch folder, removed with everything in it at the end.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        char name[] = "/tmp/pbx-crypto-XXXXXX";
        if (mkdtemp(name))
            path = name;
    }
    ~temp_dir()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};
