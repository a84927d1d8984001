#include "web/rest/byte_ranges.h"

#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "pbx/locale/date_formats.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"

namespace {

struct byte_range {
    int64_t first = 0;
    int64_t count = 0;
    int64_t read_length = 0;
    bool suffix = false;  // "bytes=-N": the last N bytes, count holds N
};

// Up to 18 decimal digits, nothing else; false for a number that does not
// fit or is no number.
bool read_number(const str& text, int64_t& value)
{
    if (text.is_empty() || text.length() > 18 || !text.is_digits())
        return false;
    value = text.to_int64();
    return true;
}

// The range of the request's "range" header; false when it has none that
// is served (then the whole file is the answer). Only the first range of a
// list counts.
bool parse_range(const tcp_connection& c, byte_range& r)
{
    const str value = c.headers.get_header(str("range"), ':', str(" \t\r\n"));
    if (value.length() < 6 || !value.left(6).equals("bytes="))
        return false;
    str rest = value.substr_from(6);
    const int comma = rest.find_char(',');
    if (comma >= 0)
        rest = rest.left(comma);
    rest = rest.trim(str(" \t"));
    const int dash = rest.find_char('-');
    if (dash < 0)
        return false;
    const str first_text = rest.left(dash);
    const str last_text = rest.substr_from(dash + 1);
    if (first_text.is_empty()) {
        r.suffix = true;
        return read_number(last_text, r.count) && r.count > 0;
    }
    int64_t last = 0;
    if (!read_number(first_text, r.first))
        return false;
    if (last_text.is_empty()) {
        r.count = open_range_bytes;
    } else {
        if (!read_number(last_text, last) || last < r.first)
            return false;
        r.count = last - r.first + 1;
    }
    return true;
}

// The size known: a suffix range becomes its first byte and count, and the
// bytes to read are worked out (at least the WAV header from byte 0).
bool settle_range(byte_range& r, int64_t total)
{
    if (r.suffix) {
        r.first = r.count >= total ? 0 : total - r.count;
        r.count = total - r.first;
    }
    r.read_length = r.first == 0 && r.count <= 255 ? 256 : r.count;
    return r.first <= 0x7FFFFFFF && r.read_length > 0 && r.read_length <= 0x7FFFFFFF;
}

// "416 Range Not Satisfiable" for a first byte at or past the end.
void send_unsatisfiable(tcp_connection& c, int64_t total)
{
    str answer = status_head(c, "416 Range Not Satisfiable");
    answer.append(server_line());
    answer.append(format("Content-Range: bytes */%d\r\n", format_arg_int64(total)));
    answer.append(get_http_extra_headers(c));
    answer.append(str("Content-Length: 0\r\n\r\n"));
    c.send(answer);
}

uint32_t little_endian(const str& bytes, int offset, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; i--)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

// The format of a WAV whose start may be all that was read: the data chunk
// runs past a header probe, which the whole-file tests of the media code
// refuse, so only the chunks up to and including "fmt " are read.
bool is_range_wav_header(const str& bytes)
{
    if (bytes.length() < 12 || !bytes.substr(0, 4).equals("RIFF") || !bytes.substr(8, 4).equals("WAVE"))
        return false;
    int64_t offset = 12;
    while (offset + 8 <= bytes.length()) {
        const uint32_t size = little_endian(bytes, int(offset) + 4, 4);
        if (bytes.substr(int(offset), 4).equals("fmt ")) {
            if (size < 16 || offset + 8 + 16 > bytes.length())
                return false;
            const uint32_t tag = little_endian(bytes, int(offset) + 8, 2);
            const uint32_t channels = little_endian(bytes, int(offset) + 10, 2);
            const uint32_t rate = little_endian(bytes, int(offset) + 12, 4);
            return rate == 8000 && ((tag == 1 && (channels == 1 || channels == 2)) || (tag == 7 && channels == 1));
        }
        offset += 8 + int64_t(size);
    }
    return false;
}

// The forms phones and browsers play directly: PCM mono or stereo, or
// mu-law mono, at 8000 Hz.
bool is_range_wav(const str& bytes)
{
    return is_range_wav_header(bytes);
}

void send_partial(tcp_connection& c, const str& part, int64_t first, int64_t total, const str& last_modified)
{
    const int64_t last = first + part.length() - 1;
    str answer = status_head(c, "206 Partial Content");
    if (!last_modified.is_empty())
        answer.append(format("Last-Modified: %s\r\n", format_arg_str(header_value(last_modified))));
    answer.append(server_line());
    answer.append(format("Content-Range: bytes %d-%d/%d\r\nContent-Type: audio/wav\r\n", format_arg_int64(first),
                         format_arg_int64(last), format_arg_int64(total)));
    answer.append(get_http_extra_headers(c));
    answer.append(format("Content-Length: %d\r\n\r\n", format_arg_int(part.length())));
    answer.append(part);
    c.send(answer);
}

// The slice of the text, cut to what is there.
str slice(const str& text, int64_t offset, int64_t length)
{
    if (offset >= text.length() || length <= 0)
        return str();
    if (length > text.length() - offset)
        length = text.length() - offset;
    return text.substr(int(offset), int(length));
}

} // namespace

bool send_file_range(tcp_connection& c, const str& path)
{
    served_range served;
    return send_file_range(c, path, served);
}

bool send_file_range(tcp_connection& c, const str& path, served_range& served)
{
    served = served_range();
    byte_range r;
    if (path.is_empty() || !parse_range(c, r))
        return false;
    const str name = normalize_path(path);
    if (!path_is_confined(name))
        return false;
    const int64_t total = file_size(name);
    if (total <= 0)
        return false;
    if (r.first >= total) {
        send_unsatisfiable(c, total);
        return true;
    }
    if (!settle_range(r, total))
        return false;
    int size = 0, mtime = 0;
    str part;
    if (!read_file_part(name, int(r.first), int(r.read_length), size, mtime, part))
        return false;
    if (r.first == 0) {
        if (!is_range_wav(part))
            return false;
        if (r.count <= 255)
            part = slice(part, 0, r.count);
    }
    if (part.is_empty())
        return false;  // the file shrank meanwhile: the whole-file answer says what is left
    send_partial(c, part, r.first, size, format_gmt_month_date(mtime));
    served.partial = true;
    served.first = r.first;
    served.requested = r.count;
    return true;
}

bool send_content_range(tcp_connection& c, const str& content, const str& last_modified)
{
    byte_range r;
    if (!parse_range(c, r))
        return false;
    const int64_t total = content.length();
    if (r.first >= total) {
        send_unsatisfiable(c, total);
        return true;
    }
    if (!settle_range(r, total))
        return false;
    if (r.first == 0 && !is_range_wav(content))
        return false;
    str part = slice(content, r.first, r.read_length);
    if (r.first == 0 && r.count <= 255)
        part = slice(part, 0, r.count);
    send_partial(c, part, r.first, total, last_modified);
    return true;
}
