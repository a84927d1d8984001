#include "net/http_request_framing.h"

#include <cstring>

#include "core/format.h"
#include "net/framing.h"

namespace {

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(unsigned char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(unsigned char c)
{
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// A token character of RFC 9110 section 5.6.2.
bool is_tchar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool is_ows(unsigned char c)
{
    return c == ' ' || c == '\t';
}

bool equals_nocase(const unsigned char* p, int n, const char* word)
{
    return bytes_equal_nocase(p, n, word, int(std::strlen(word)));
}

// The bytes [from, to) without optional white space at both ends.
void trim_ows(const unsigned char* p, int& from, int& to)
{
    while (from < to && is_ows(p[from]))
        from++;
    while (to > from && is_ows(p[to - 1]))
        to--;
}

struct head_reader {
    http_request_head& h;
    const unsigned char* p;
    bool have_length = false;
    bool have_coding = false;
    int codings = 0;
    bool last_chunked = false;
    bool other_coding = false;
    bool chunked_twice = false;
    bool refuse(int code, const char* why)
    {
        h.status = frame_status::refused;
        h.refusal = code;
        h.reason = why;
        return false;
    }

    // "HTTP/" digit "." digit.
    static bool is_version(const unsigned char* w, int n)
    {
        return n == 8 && std::memcmp(w, "HTTP/", 5) == 0 && is_digit(w[5]) && w[6] == '.' && is_digit(w[7]);
    }

    bool request_line(const str& buffer, int from, int to)
    {
        int words[3][2];
        int count = 0;
        int at = from;
        while (at < to) {
            while (at < to && p[at] == ' ')
                at++;
            if (at == to)
                break;
            const int start = at;
            while (at < to && p[at] != ' ')
                at++;
            if (count == 3)
                return refuse(400, "a request line of more than three words");
            words[count][0] = start;
            words[count][1] = at;
            count++;
        }
        if (count >= 1 && words[0][1] - words[0][0] >= 5 && std::memcmp(p + words[0][0], "HTTP/", 5) == 0)
            return true;  // an answer, not a request: the handler drops it
        if (count == 3 && is_version(p + words[2][0], words[2][1] - words[2][0]))
            h.version = buffer.substr(words[2][0], 8);
        if (count == 2) {
            // A request line of HTTP/0.9: answered as 1.0 understands it.
            h.version = str("HTTP/1.0");
            return refuse(400, "a request line without a version");
        }
        if (count != 3 || h.version.is_empty())
            return refuse(400, "a malformed request line");
        for (int i = words[0][0]; i < words[0][1]; i++)
            if (!is_tchar(p[i]))
                return refuse(400, "a method that is no token");
        for (int i = words[1][0]; i < words[1][1]; i++)
            if (p[i] < 0x21 || p[i] == 0x7f)
                return refuse(400, "a control byte in the request target");
        return true;
    }

    bool content_length(int from, int to)
    {
        // A list of equal values is one value (RFC 9110 section 8.6).
        int at = from;
        for (;;) {
            int end = at;
            while (end < to && p[end] != ',')
                end++;
            int a = at, b = end;
            trim_ows(p, a, b);
            if (a == b)
                return refuse(400, "an empty Content-Length");
            int64_t value = 0;
            for (int i = a; i < b; i++) {
                if (!is_digit(p[i]))
                    return refuse(400, "a Content-Length that is no number");
                if (value > (INT64_MAX - 9) / 10)
                    value = INT64_MAX;
                else
                    value = value * 10 + (p[i] - '0');
            }
            if (have_length && value != h.content_length)
                return refuse(400, "Content-Length values that differ");
            have_length = true;
            h.content_length = value;
            if (end == to)
                return true;
            at = end + 1;
        }
    }

    void transfer_coding(int from, int to)
    {
        have_coding = true;
        int at = from;
        while (at <= to) {
            int end = at;
            while (end < to && p[end] != ',')
                end++;
            int a = at, b = end;
            int semicolon = a;
            while (semicolon < b && p[semicolon] != ';')
                semicolon++;
            b = semicolon;
            trim_ows(p, a, b);
            if (a < b) {
                // Any coding before the last one is one more than chunked
                // allows; the last one decides below.
                if (codings > 0 && last_chunked)
                    chunked_twice = true;
                if (codings > 0 && !last_chunked)
                    other_coding = true;
                last_chunked = equals_nocase(p + a, b - a, "chunked");
                codings++;
            }
            at = end + 1;
        }
    }

    bool field_line(int from, int to)
    {
        if (is_ows(p[from]))
            return refuse(400, "a folded header line");
        int colon = from;
        while (colon < to && p[colon] != ':')
            colon++;
        if (colon == to)
            return refuse(400, "a header line without a colon");
        if (colon == from)
            return refuse(400, "a header line without a name");
        for (int i = from; i < colon; i++)
            if (!is_tchar(p[i]))
                return refuse(400, "a header name that is no token");
        int a = colon + 1, b = to;
        trim_ows(p, a, b);
        const int name_length = colon - from;
        if (equals_nocase(p + from, name_length, "content-length"))
            return content_length(a, b);
        if (equals_nocase(p + from, name_length, "transfer-encoding"))
            transfer_coding(a, b);
        if (equals_nocase(p + from, name_length, "host"))
            h.host_fields++;
        return true;
    }

    bool body_framing()
    {
        if (!have_coding)
            return true;
        if (have_length)
            return refuse(400, "Transfer-Encoding beside Content-Length");
        if (h.version.equals("HTTP/1.0"))
            return refuse(400, "Transfer-Encoding in an HTTP/1.0 request");
        if (codings == 0 || !last_chunked)
            return refuse(400, "a last transfer coding other than chunked");
        if (chunked_twice)
            return refuse(400, "chunked applied twice");
        if (other_coding)
            return refuse(501, "a transfer coding other than chunked");
        h.chunked = true;
        return true;
    }
};

} // namespace

const char* http_host_fault(const http_request_head& h)
{
    if (h.version.is_empty())
        return nullptr;
    if (h.host_fields > 1)
        return "more than one Host";
    if (h.host_fields == 0 && !h.version.equals("HTTP/1.0") && !h.version.equals("HTTP/0.9"))
        return "an HTTP/1.1 request without Host";
    return nullptr;
}

http_request_head frame_http_request_head(const str& buffer, int max_head)
{
    http_request_head h;
    head_reader reader{h, buffer.bytes()};
    const unsigned char* p = buffer.bytes();
    const int n = buffer.length();
    h.begin = buffer.skip_blank_prefix();
    const int limit = int64_t(n) - h.begin > max_head ? h.begin + max_head : n;
    bool crlf_only = true;
    bool first = true;
    str expect;
    int pos = h.begin;
    for (;;) {
        const void* found = pos < limit ? std::memchr(p + pos, '\n', size_t(limit - pos)) : nullptr;
        if (!found) {
            if (limit < n || int64_t(n) - h.begin >= max_head)
                reader.refuse(431, "a head longer than the limit");
            return h;
        }
        const int lf = int(static_cast<const unsigned char*>(found) - p);
        int line_end = lf;
        if (line_end > pos && p[line_end - 1] == '\r')
            line_end--;
        else
            crlf_only = false;
        for (int i = pos; i < line_end; i++) {
            if (p[i] == '\r') {
                reader.refuse(400, "a bare CR in the head");
                return h;
            }
            if (p[i] == 0) {
                reader.refuse(400, "a NUL byte in the head");
                return h;
            }
        }
        if (line_end == pos) {
            h.end = lf + 1;
            break;
        }
        if (first) {
            first = false;
            if (!reader.request_line(buffer, pos, line_end))
                return h;
        } else {
            if (!reader.field_line(pos, line_end))
                return h;
            const int name_end = int(static_cast<const unsigned char*>(std::memchr(p + pos, ':', size_t(line_end - pos))) - p);
            if (equals_nocase(p + pos, name_end - pos, "expect")) {
                int a = name_end + 1, b = line_end;
                trim_ows(p, a, b);
                expect = buffer.substr(a, b - a);
            }
        }
        pos = lf + 1;
    }
    if (!reader.body_framing())
        return h;
    h.expect = expect;
    if (crlf_only) {
        h.head = buffer.substr(h.begin, h.end - h.begin);
    } else {
        str head;
        int at = h.begin;
        while (at < h.end) {
            const int lf = int(static_cast<const unsigned char*>(std::memchr(p + at, '\n', size_t(h.end - at))) - p);
            const int line_end = lf > at && p[lf - 1] == '\r' ? lf - 1 : lf;
            head.append(buffer.substr(at, line_end - at));
            head.append("\r\n");
            at = lf + 1;
        }
        h.head = head;
    }
    h.status = frame_status::complete;
    return h;
}

str http_head_with_length(const str& head, int64_t length)
{
    str out;
    const unsigned char* p = head.bytes();
    const int n = head.length();
    int at = 0;
    bool first = true;
    while (at < n) {
        const void* found = std::memchr(p + at, '\n', size_t(n - at));
        const int lf = found ? int(static_cast<const unsigned char*>(found) - p) : n;
        const int line_end = lf > at && p[lf - 1] == '\r' ? lf - 1 : lf;
        if (line_end == at)
            break;
        int colon = at;
        while (colon < line_end && p[colon] != ':')
            colon++;
        const bool framing = !first && (equals_nocase(p + at, colon - at, "transfer-encoding") ||
                                        equals_nocase(p + at, colon - at, "content-length"));
        if (!framing) {
            out.append(head.substr(at, line_end - at));
            out.append("\r\n");
        }
        first = false;
        at = lf + 1;
    }
    out.append(format("Content-Length: %d\r\n\r\n", format_arg_int64(length)));
    return out;
}

int http_chunked_body::line_end(const str& buffer, int from, int most)
{
    const unsigned char* p = buffer.bytes();
    const int n = buffer.length();
    for (int i = from; i < n; i++) {
        if (i - from > most) {
            refuse(400, "a chunk line longer than the limit");
            return -1;
        }
        if (p[i] == '\n') {
            refuse(400, "a chunk line ending in a bare LF");
            return -1;
        }
        if (p[i] == '\r') {
            if (i + 1 >= n)
                return -1;
            if (p[i + 1] != '\n') {
                refuse(400, "a bare CR in a chunk line");
                return -1;
            }
            return i;
        }
    }
    if (n - from > most)
        refuse(400, "a chunk line longer than the limit");
    return -1;
}

void http_chunked_body::read_size(const unsigned char* line, int length)
{
    int i = 0;
    while (i < length && line[i] == '0')
        i++;
    const int significant = i;
    int64_t size = 0;
    while (i < length && is_hex_digit(line[i])) {
        if (i - significant >= 15) {
            refuse(413, "a chunk beyond the limit");
            return;
        }
        size = size * 16 + hex_value(line[i]);
        i++;
    }
    if (i == 0) {
        refuse(400, "a chunk size that is no hexadecimal number");
        return;
    }
    while (i < length && is_ows(line[i]))
        i++;
    if (i < length && line[i] != ';') {
        refuse(400, "a chunk size that is no hexadecimal number");
        return;
    }
    if (size > limit_ - body_.length()) {
        refuse(413, "a body beyond the limit");
        return;
    }
    remaining_ = size;
    state_ = size == 0 ? state_trailer : state_data;
}

int http_chunked_body::take(const str& buffer, int from)
{
    const unsigned char* p = buffer.bytes();
    const int n = buffer.length();
    int pos = from;
    while (pos < n) {
        switch (state_) {
        case state_size: {
            const int end = line_end(buffer, pos, http_max_chunk_line);
            if (end < 0)
                return pos - from;
            read_size(p + pos, end - pos);
            if (state_ == state_refused)
                return pos - from;
            pos = end + 2;
            break;
        }
        case state_data: {
            const int64_t available = n - pos;
            const int piece = int(available < remaining_ ? available : remaining_);
            body_.append(buffer.substr(pos, piece));
            pos += piece;
            remaining_ -= piece;
            if (remaining_ == 0)
                state_ = state_data_end;
            break;
        }
        case state_data_end:
            if (p[pos] != '\r' || (pos + 1 < n && p[pos + 1] != '\n')) {
                refuse(400, "chunk data not followed by CR LF");
                return pos - from;
            }
            if (pos + 1 >= n)
                return pos - from;
            pos += 2;
            state_ = state_size;
            break;
        case state_trailer: {
            const int end = line_end(buffer, pos, http_max_trailers - trailer_bytes_);
            if (end < 0)
                return pos - from;
            trailer_bytes_ += end + 2 - pos;
            if (end == pos)
                state_ = state_done;
            pos = end + 2;
            if (state_ == state_done)
                return pos - from;
            break;
        }
        case state_done:
        case state_refused:
            return pos - from;
        default:
            refuse(400, "a chunk reader in an unknown state");
            return pos - from;
        }
    }
    return pos - from;
}
