#include "net/data_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "net/deflate.h"
#include "net/inflate.h"

std::map<str, str> data_dictionary;
str web_version_tag;

namespace {

str data_file_path("meltrix.dat");

// The scramble key shared with the tool that writes data files. It hides
// nothing from anyone who has the program; it only keeps the built-in files
// from being edited in place by accident.
constexpr unsigned char scramble_key[data_file_key_length] = {
    0x5a, 0x13, 0xc7, 0x8e, 0x21, 0xf4, 0x6b, 0x09, 0xd2, 0x77, 0x3e, 0xa1, 0x58, 0xec, 0x05, 0x9b,
    0x40, 0xbd, 0x16, 0x83, 0x6f, 0xd8, 0x2a, 0x95, 0xf1, 0x4c, 0x07, 0xb6, 0x39, 0xe2, 0x7d, 0x10,
    0xa8, 0x53, 0xcf, 0x64, 0x1b, 0x8a, 0xf6, 0x2d, 0x90, 0x47, 0xbb, 0x0e, 0x72, 0xd5, 0x38, 0xe9,
    0x61, 0x1c, 0x84, 0xfa, 0x25, 0x9e, 0x43, 0xb0, 0x0b, 0x6e, 0xd1, 0x34, 0xa7, 0x5f, 0xc2, 0x19,
    0x80, 0x3b, 0xee, 0x57, 0x02, 0xab, 0x66, 0xdd, 0x28, 0x91, 0x4e, 0xf3, 0x0c, 0xb9, 0x75, 0xca,
    0x1f, 0x88, 0x33, 0xe4, 0x5d, 0xa0, 0x17, 0x7a, 0xcd, 0x42, 0xfb, 0x06, 0x99, 0x2e, 0xb3, 0x68,
    0xd4, 0x3d, 0x81, 0xf8,
};

const str magic_plain("KZRT");
const str magic_compressed("KZR2");

// The decoded data of a "KZR2" body, read through a moving window: only
// the entry being read and the rest of the last appended piece are held
// joined.
struct piece_reader {
    const std::vector<str>& pieces;
    size_t next_piece = 0;
    int64_t base = 0; // offset of window's first byte in the decoded data
    str window;

    explicit piece_reader(const std::vector<str>& p) : pieces(p) {}

    // Appends pieces until offset x lies inside the window; false when the
    // data ends first.
    bool join_inflated(int64_t x)
    {
        while (x >= base + window.length()) {
            if (next_piece >= pieces.size())
                return false;
            window.append(pieces[next_piece++]);
        }
        return true;
    }

    // Cuts the bytes before offset x off the window.
    void drop_consumed(int64_t x)
    {
        window = window.substr_from(static_cast<int>(x - base));
        base = x;
    }

    unsigned char byte_at(int64_t x) const { return window.at(static_cast<int>(x - base)); }
    str bytes_at(int64_t x, int64_t n) const { return window.substr(static_cast<int>(x - base), static_cast<int>(n)); }
};

void show_entry(int64_t offset, const str& name, int64_t length)
{
    const str line = format("%d: %s (%d)\n", format_arg_int(static_cast<int>(offset)), format_arg_str(name),
                            format_arg_int(static_cast<int>(length)));
    std::fwrite(line.data(), 1, static_cast<size_t>(line.length()), stdout);
}

void log_overrun(int64_t offset, int64_t size)
{
    PBX_LOG(fac_webserver, 1, "Dictionary entry at %d runs past the end of the data (%d bytes), ignoring the rest",
            format_arg_int(static_cast<int>(offset)), format_arg_int(static_cast<int>(size)));
}

void store_entry(const str& name, const str& content, int64_t offset, bool show)
{
    data_dictionary[name] = content;
    if (show)
        show_entry(offset, name, content.length());
}

int read_plain_entries(const str& file, bool show)
{
    const int64_t size = file.length();
    int64_t offset = 4;
    int count = 0;
    while (offset < size) {
        const int64_t n = descramble_byte(file, offset);
        if (offset + 1 + n + 3 > size) {
            log_overrun(offset, size);
            break;
        }
        const str name = descramble_bytes(file, offset + 1, n);
        const int64_t at = offset + 1 + n;
        const int64_t length = (int64_t(descramble_byte(file, at)) << 16) | (int64_t(descramble_byte(file, at + 1)) << 8) |
                               descramble_byte(file, at + 2);
        if (offset + 4 + n + length > size) {
            log_overrun(offset, size);
            break;
        }
        store_entry(name, descramble_bytes(file, offset + 4 + n, length), offset, show);
        count++;
        offset += 4 + n + length;
    }
    return count;
}

int read_compressed_entries(const str& file, bool show)
{
    const str body = descramble_bytes(file, 4, file.length() - 4);
    std::vector<str> pieces;
    const inflate_status status = inflate_string(body, pieces);
    if (status != inflate_status::ok)
        PBX_LOG(fac_webserver, 1, "Dictionary data could not be decompressed (%s)",
                format_arg_cstr(inflate_status_name(status)));
    int64_t total = 0;
    for (const str& p : pieces)
        total += p.length();

    piece_reader reader(pieces);
    int64_t offset = 0;
    int count = 0;
    while (offset < total) {
        if (!reader.join_inflated(offset)) {
            log_overrun(offset, total);
            break;
        }
        const int64_t n = reader.byte_at(offset);
        const int64_t header_end = offset + 1 + n + 3;
        if (header_end > total || !reader.join_inflated(header_end - 1)) {
            log_overrun(offset, total);
            break;
        }
        const str name = reader.bytes_at(offset + 1, n);
        const int64_t length = (int64_t(reader.byte_at(offset + 1 + n)) << 16) |
                               (int64_t(reader.byte_at(offset + 2 + n)) << 8) | reader.byte_at(offset + 3 + n);
        const int64_t entry_end = header_end + length;
        if (entry_end > total || (length > 0 && !reader.join_inflated(entry_end - 1))) {
            log_overrun(offset, total);
            break;
        }
        store_entry(name, reader.bytes_at(header_end, length), offset, show);
        count++;
        offset = entry_end;
        reader.drop_consumed(offset);
    }
    return count;
}

int read_data_text(const str& file, bool show)
{
    const str magic = file.left(4);
    const bool plain = file.length() >= 4 && magic == magic_plain;
    const bool compressed = file.length() >= 4 && magic == magic_compressed;
    if (!plain && !compressed) {
        PBX_LOG(fac_webserver, 1, "Could not read dictionary");
        return 0;
    }
    web_version_tag = format("%X", format_arg_str(md5_digest(file).left(4)));
    return plain ? read_plain_entries(file, show) : read_compressed_entries(file, show);
}

// The data file is read from the working folder, which "--dir" chose:
// without a copy there, no page and no built-in file is served, and the
// one line that says so names the file and the folder looked in.
void log_missing_data_file()
{
    const int slash = data_file_path.rfind(str("/"));
    const str name = slash < 0 ? data_file_path : data_file_path.substr_from(slash + 1);
    str folder = slash < 0 ? str() : data_file_path.left(slash == 0 ? 1 : slash);
    if (folder.is_empty() || folder.at(0) != '/') {
        char cwd[4096];
        const str here = getcwd(cwd, sizeof cwd) != nullptr ? str(cwd) : str(".");
        folder = folder.is_empty() ? here : here + "/" + folder;
    }
    PBX_LOG(fac_webserver, 1, "Program data file %s not found in folder %s: no web pages or built-in files are served",
            format_arg_str(name), format_arg_str(folder));
}

uint32_t adler32(const str& data)
{
    uint32_t a = 1, b = 0;
    const unsigned char* p = data.bytes();
    const int n = data.length();
    for (int i = 0; i < n; i++) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

} // namespace

void set_data_file_path(const str& path)
{
    data_file_path = path;
}

str get_data_file_path()
{
    return data_file_path;
}

unsigned char data_file_key_byte(int64_t p)
{
    return scramble_key[static_cast<uint64_t>(p) % data_file_key_length];
}

unsigned char descramble_byte(const str& file, int64_t p)
{
    if (p < 0 || p >= file.length())
        return 0;
    return file.at(static_cast<int>(p)) ^ data_file_key_byte(p);
}

str descramble_bytes(const str& file, int64_t p, int64_t n)
{
    if (p < 0 || n <= 0 || p >= file.length())
        return str();
    if (n > file.length() - p)
        n = file.length() - p;
    str out;
    unsigned char* w = out.writable(static_cast<int>(n));
    const unsigned char* r = file.bytes() + p;
    for (int64_t i = 0; i < n; i++)
        w[i] = r[i] ^ data_file_key_byte(p + i);
    return out;
}

int load_data_text(const str& file, bool show)
{
    const int count = read_data_text(file, show);
    // The listing goes out before start-up goes on (and before a fork could
    // print a buffered copy twice).
    if (show)
        std::fflush(stdout);
    return count;
}

int load_data_file(bool show)
{
    const str path = data_file_path + nul_str;
    if (struct stat st; stat(path.data(), &st) != 0 && errno == ENOENT)
        log_missing_data_file();
    return load_data_text(read_file(data_file_path, false), show);
}

bool build_data_file(const std::map<str, str>& entries, bool compress, str& out)
{
    str list;
    for (const auto& [name, content] : entries) {
        if (name.length() > 255 || content.length() > 0xFFFFFF)
            return false;
        list.append_char(static_cast<char>(name.length()));
        list.append(name);
        const uint32_t l = static_cast<uint32_t>(content.length());
        list.append_char(static_cast<char>(l >> 16));
        list.append_char(static_cast<char>(l >> 8));
        list.append_char(static_cast<char>(l));
        list.append(content);
    }
    str body = list;
    if (compress) {
        body = deflate_complete(list);
        if (body.is_empty()) {
            // The compressor writes nothing for empty input; an empty
            // stream still needs its header and final block.
            const unsigned char empty_stream[] = {0x78, 0x9c, 0x03, 0x00};
            body = str(empty_stream, 4);
        }
        const uint32_t a = adler32(list);
        body.append_char(static_cast<char>(a >> 24));
        body.append_char(static_cast<char>(a >> 16));
        body.append_char(static_cast<char>(a >> 8));
        body.append_char(static_cast<char>(a));
    }
    str file = compress ? magic_compressed : magic_plain;
    unsigned char* w = file.writable(body.length());
    const unsigned char* r = body.bytes();
    for (int i = 0; i < body.length(); i++)
        w[i] = r[i] ^ data_file_key_byte(4 + int64_t(i));
    out = file;
    return true;
}

namespace {

// "audio_" and a folder name of letters, digits, "_" and "-", one "/", and a
// file name of the same characters and dots ending in ".wav": nothing else
// from the data file lands in the working folder.
bool is_shipped_audio_name(const str& name)
{
    const int slash = name.find_char('/');
    if (name.left(6) != "audio_" || slash <= 6 || name.length() < slash + 6 || name.right(4) != ".wav")
        return false;
    for (int i = 0; i < name.length(); i++) {
        const unsigned char c = name.at(i);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || (c == '.' && i > slash + 1);
        if (!plain && i != slash)
            return false;
    }
    return name.substr_from(slash + 1).find_char('.') == name.length() - slash - 5;
}

}  // namespace

int install_shipped_audio()
{
    int written = 0, failed = 0;
    for (auto it = data_dictionary.begin(); it != data_dictionary.end();) {
        if (it->first.left(6) != "audio_") {
            ++it;
            continue;
        }
        if (is_shipped_audio_name(it->first) && !file_exists(it->first)) {
            if (write_file(it->second, it->first, false))
                written++;
            else
                failed++;
        }
        it = data_dictionary.erase(it);
    }
    if (written > 0)
        PBX_LOG(fac_general, 5, "Wrote %d shipped prompts, tones and music files", format_arg_int(written));
    if (failed > 0)
        PBX_LOG(fac_general, 1, "Could not write %d shipped prompts, tones and music files", format_arg_int(failed));
    return written;
}
