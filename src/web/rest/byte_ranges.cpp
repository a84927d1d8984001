#include "web/rest/byte_ranges.h"

#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "media/wav_format.h"
#include "pbx/date_formats.h"
#include "web/connection/tcp_connection.h"
#include "web/http/http_response.h"

namespace {

struct byte_range {
    int64_t first = 0;
    int64_t count = 0;
    int64_t read_length = 0;
};

// The range of the request's "range" header; false when it has none that
// is served.
bool parse_range(const tcp_connection& c, byte_range& r)
{
    const str value = c.headers.get_header(str("range"), ':', str(" \t\r\n"));
    if (value.length() < 6 || !value.left(6).equals("bytes="))
        return false;
    const str rest = value.substr_from(6);
    const int dash = rest.find_char('-');
    if (dash < 0)
        return false;
    const str first_text = rest.left(dash);
    const str after = rest.substr_from(dash + 1);
    const int next_dash = after.find_char('-');
    const str last_text = next_dash >= 0 ? after.left(next_dash) : after;
    r.first = first_text.to_int64();
    if (r.first < 0)
        return false;
    r.count = last_text.is_empty() ? open_range_bytes : last_text.to_int64() - r.first + 1;
    r.read_length = r.first == 0 && r.count <= 255 ? 256 : r.count;
    return true;
}

bool is_range_wav(const str& bytes)
{
    return is_pcm_wav(bytes) || is_stereo_pcm_wav(bytes) || is_ulaw_wav(bytes);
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
    byte_range r;
    if (path.is_empty() || !parse_range(c, r))
        return false;
    if (r.read_length <= 0 || r.first > 0x7FFFFFFF || r.read_length > 0x7FFFFFFF)
        return false;
    const str name = normalize_path(path);
    if (!path_is_confined(name))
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
    send_partial(c, part, r.first, size, format_gmt_month_date(mtime));
    return true;
}

bool send_content_range(tcp_connection& c, const str& content, const str& last_modified)
{
    byte_range r;
    if (!parse_range(c, r))
        return false;
    if (r.first == 0 && !is_range_wav(content))
        return false;
    str part = slice(content, r.first, r.read_length);
    if (r.first == 0 && r.count <= 255)
        part = slice(part, 0, r.count);
    send_partial(c, part, r.first, content.length(), last_modified);
    return true;
}
