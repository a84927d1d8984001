#include "system/tar_writer.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/log.h"

namespace {

void octal(unsigned char* at, int width, uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", width - 1, static_cast<unsigned long long>(value));
    std::memcpy(at, text, size_t(width - 1));
    at[width - 1] = 0;
}

} // namespace

bool tar_add_file(tar_writer& tar, const str& name, const str& content)
{
    const int64_t padded = (int64_t(content.length()) + 511) / 512 * 512;
    if (tar.size + 512 + padded + 1024 > tar.limit) {
        PBX_LOG(fac_general, 3, "tar: Cannot add file because it would exceed the total size");
        return false;
    }
    if (name.is_empty() || name.length() > 99) {
        PBX_LOG(fac_general, 3, "tar: File name does not fit the header");
        return false;
    }
    unsigned char header[512] = {};
    std::memcpy(header, name.data(), size_t(name.length()));
    std::memcpy(header + 100, "0100644", 8);
    octal(header + 108, 8, 500);
    octal(header + 116, 8, 100);
    octal(header + 124, 12, uint64_t(content.length()));
    octal(header + 136, 12, uint64_t(std::time(nullptr)));
    header[156] = '0';
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    // The checksum is taken with its own field read as blanks.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char b : header)
        sum += b;
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    std::memcpy(header + 148, text, 7);
    header[155] = ' ';
    tar.blocks.push_back(str(header, 512));
    str body = content;
    if (padded > content.length())
        body.append(str('\0', int(padded - content.length())));
    tar.blocks.push_back(body);
    tar.size += 512 + padded;
    return true;
}

str tar_finish(tar_writer& tar)
{
    tar.blocks.push_back(str('\0', 1024));
    str out;
    out.reserve(int(tar.size + 1024));
    for (const str& b : tar.blocks)
        out.append(b);
    tar.blocks.clear();
    tar.size = 0;
    return out;
}
