#include "system/tar_writer.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "system/tar_reader.h"

namespace {

const char* const over_limit_line = "tar: Cannot add file because it would exceed the total size";

bool fits_limit(const tar_writer& tar, uint64_t more)
{
    return tar.limit <= 0 || uint64_t(tar.limit) >= uint64_t(tar.size) + more;
}

// A member the readers would refuse is not written: a restore or import of
// the archive would otherwise stop at it and lose everything after it.
void note_refused(tar_writer& tar, const str& name)
{
    if (tar.refused == 0)
        tar.first_refused = name;
    tar.refused++;
}

uint64_t padded(uint64_t length)
{
    return length % 512 == 0 ? length : length + (512 - length % 512);
}

bool name_is_readable(const str& name)
{
    if (name.is_empty() || name.length() > tar_max_name_length)
        return false;
    for (int i = 0; i < name.length(); i++) {
        const unsigned char b = name.at(i);
        if (b < 0x21 || b > 0x7F)
            return false;
    }
    return true;
}

void append_header(tar_writer& tar, const str& name, bool directory, uint32_t length)
{
    unsigned char header[512] = {};
    tar_put(header, 0, name);
    tar_put(header, 100, str(directory ? "0040755" : "0100644"));
    tar_put(header, 108, tar_octal_field(500, 7));
    tar_put(header, 116, tar_octal_field(100, 7));
    tar_put(header, 124, tar_octal_field(length, 11));
    tar_put(header, 136, tar_octal_field(uint32_t(tar.mtime), 11));
    std::memset(header + 148, ' ', 8);
    header[156] = directory ? '5' : '0';
    tar_put(header, 148, tar_header_checksum(header));
    tar.chunks.push_back(str(header, 512));
    tar.size += 512;
}

} // namespace

tar_writer::tar_writer() : mtime(int32_t(std::time(nullptr))) {}

str tar_octal_field(uint64_t value, int digits)
{
    str out('0', digits);
    unsigned char* bytes = out.writable_data();
    for (int i = digits - 1; i >= 0; i--) {
        bytes[i] = static_cast<unsigned char>('0' + (value & 7));
        value >>= 3;
    }
    return out;
}

str tar_header_checksum(const unsigned char* header)
{
    uint32_t sum = 0;
    for (int i = 0; i < 512; i++)
        sum += header[i];
    return tar_octal_field(sum, 6) + str('\0', 1);
}

void tar_put(unsigned char* header, int offset, const str& bytes)
{
    const int n = bytes.length() < 512 - offset ? bytes.length() : 512 - offset;
    if (offset >= 0 && n > 0)
        std::memcpy(header + offset, bytes.bytes(), size_t(n));
}

bool tar_add_file(tar_writer& tar, const str& name, const str& data)
{
    const uint32_t length = uint32_t(data.length());
    tar.needed += 512 + padded(length);
    if (!fits_limit(tar, uint64_t(length) + 512)) {
        PBX_LOG(fac_webserver, 5, over_limit_line);
        note_refused(tar, name);
        return false;
    }
    if (!name_is_readable(name)) {
        PBX_LOG(fac_webserver, 5, "tar: Cannot add file %s, the name does not fit the header",
                format_arg_str(name));
        note_refused(tar, name);
        return false;
    }
    append_header(tar, name, false, length);
    if (length == 0)
        return true;
    tar.chunks.push_back(data);
    tar.size += length;
    if (length % 512 != 0) {
        const int padding = int(512 - length % 512);
        tar.chunks.push_back(str('\0', padding));
        tar.size += uint32_t(padding);
    }
    return true;
}

bool tar_add_directory(tar_writer& tar, const str& path)
{
    const str name = path + str("/");
    tar.needed += 512;
    if (!fits_limit(tar, 512)) {
        PBX_LOG(fac_webserver, 5, over_limit_line);
        note_refused(tar, name);
        return false;
    }
    if (!name_is_readable(name)) {
        PBX_LOG(fac_webserver, 5, "tar: Cannot add file %s, the name does not fit the header",
                format_arg_str(name));
        note_refused(tar, name);
        return false;
    }
    append_header(tar, name, true, 0);
    return true;
}

void tar_add_disk_file(tar_writer& tar, const str& path)
{
    const str data = read_file(path, true);
    if (!data.is_empty()) {
        tar_add_file(tar, path, data);
        return;
    }
    // Empty files carry nothing and are left out; a file that has bytes
    // but gave none (no right to read it, too large) would be missing.
    const int64_t size = file_size(path);
    if (size > 0) {
        PBX_LOG(fac_webserver, 3, "tar: Cannot read file %s (%d bytes)", format_arg_str(path),
                format_arg_int64(size));
        tar.needed += 512 + padded(uint64_t(size));
        note_refused(tar, path);
    }
}

void tar_add_tree(tar_writer& tar, const str& path, bool (*leaves_out)(const str& name))
{
    // The name limit also bounds the descent through linked folders.
    if (!tar_add_directory(tar, path) && path.length() + 1 > tar_max_name_length)
        return;
    std::vector<directory_entry> entries;
    list_directory(entries, path);
    for (const directory_entry& e : entries) {
        if (leaves_out && leaves_out(e.name))
            continue;
        const str child = path + str("/") + e.name;
        if (e.is_dir)
            tar_add_tree(tar, child, leaves_out);
        else
            tar_add_disk_file(tar, child);
    }
}

void tar_finish(tar_writer& tar, std::list<str>& out)
{
    if (!fits_limit(tar, 1024)) {
        out.clear();
        return;
    }
    tar.chunks.push_back(str('\0', 1024));
    tar.size += 1024;
    out = tar.chunks;
}

str tar_join(const std::list<str>& pieces)
{
    int64_t total = 0;
    for (const str& p : pieces)
        total += p.length();
    str out;
    out.reserve(int(total));
    for (const str& p : pieces)
        out.append(p);
    return out;
}
