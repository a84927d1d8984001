#include "net/http_message.h"

#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/hostport.h"

namespace {

const str header_trim(" \t\r\n");
const str blank_tab(" \t");

bool has_line_break(const str& text)
{
    return text.contains_char('\r') || text.contains_char('\n') || text.contains_char('\0');
}

// The log form of one header line's value.
str masked_value(const http_header& h)
{
    if (!h.hidden && !http_header_is_secret(h.name))
        return h.value;
    if (h.name.to_lower() == "authorization") {
        const str scheme = h.value.word(0, space_str);
        if (!h.value.word(1, space_str).is_empty())
            return scheme + space_str + http_hidden_mask;
    }
    return http_hidden_mask;
}

bool is_hex_digit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A chunk size line without its CR LF: hexadecimal digits, then optional
// blanks and an extension after ";" (RFC 9112 section 7.1.1). -1 for
// anything else, and for a size beyond what one answer may hold.
int64_t chunk_size_of(const unsigned char* line, int length)
{
    int i = 0;
    int64_t size = 0;
    while (i < length && is_hex_digit(line[i])) {
        const unsigned char c = line[i];
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        size = size * 16 + digit;
        if (size > http_max_response_bytes)
            return -1;
        i++;
    }
    if (i == 0)
        return -1;
    while (i < length && (line[i] == ' ' || line[i] == '\t'))
        i++;
    if (i < length && line[i] != ';')
        return -1;
    return size;
}

// Position of the CR LF that ends the line starting at from; -1 when none
// has arrived yet.
int64_t find_crlf(const unsigned char* p, int64_t n, int64_t from)
{
    for (int64_t i = from; i + 1 < n; i++) {
        if (p[i] == '\r' && p[i + 1] == '\n')
            return i;
    }
    return -1;
}

struct chunk_piece {
    int64_t offset;
    int64_t length;
};

// Decodes the chunked body that starts at body_start. On complete, end is
// the position just after the trailer section.
http_parse_status parse_chunked(const str& buffer, int64_t body_start, str& body, int64_t& end)
{
    const unsigned char* p = buffer.bytes();
    const int64_t n = buffer.length();
    std::vector<chunk_piece> pieces;
    int64_t total = 0;
    int64_t pos = body_start;
    for (;;) {
        const int64_t eol = find_crlf(p, n, pos);
        if (eol < 0)
            return n - pos > http_max_header_bytes ? http_parse_status::error : http_parse_status::incomplete;
        if (eol - pos > http_max_header_bytes)
            return http_parse_status::error;
        const int64_t size = chunk_size_of(p + pos, static_cast<int>(eol - pos));
        if (size < 0)
            return http_parse_status::error;
        pos = eol + 2;
        if (size == 0)
            break;
        total += size;
        if (total > http_max_response_bytes)
            return http_parse_status::error;
        if (n - pos < size + 2)
            return http_parse_status::incomplete;
        if (p[pos + size] != '\r' || p[pos + size + 1] != '\n')
            return http_parse_status::error;
        pieces.push_back(chunk_piece{pos, size});
        pos += size + 2;
    }
    // Trailer lines up to the empty line that ends the message; their
    // fields are not used.
    for (;;) {
        const int64_t eol = find_crlf(p, n, pos);
        if (eol < 0)
            return n - pos > http_max_header_bytes ? http_parse_status::error : http_parse_status::incomplete;
        const bool empty_line = eol == pos;
        pos = eol + 2;
        if (empty_line)
            break;
    }
    body.clear();
    body.reserve(static_cast<int>(total));
    for (const chunk_piece& c : pieces)
        body.append_bytes(p + c.offset, static_cast<int>(c.length));
    end = pos;
    return http_parse_status::complete;
}

// The last coding of a Transfer-Encoding list, without parameters.
str last_transfer_coding(const str& value)
{
    const int comma = value.rfind(str(","));
    str coding = comma >= 0 ? value.substr_from(comma + 1) : value;
    const int semicolon = coding.find_char(';');
    if (semicolon >= 0)
        coding = coding.left(semicolon);
    return coding.trim(header_trim);
}

// Content-Length from every such line (and its one-letter form): -1 when
// there is none, -2 when a value is no decimal number or values differ.
int64_t content_length_of(const http_headers& headers)
{
    int64_t length = -1;
    for (const http_header& h : headers.entries) {
        const str name = h.name;
        if (!name.equals_nocase("content-length") && !name.equals_nocase("l"))
            continue;
        // RFC 9110 section 8.6: a list of equal values counts as one.
        const str value = h.value;
        int start = 0;
        for (int i = 0; i <= value.length(); i++) {
            if (i < value.length() && value.at(i) != ',')
                continue;
            const str item = value.substr(start, i - start).trim(header_trim);
            start = i + 1;
            if (item.is_empty() || !item.is_digits() || item.length() > 12)
                return -2;
            int64_t v = 0;
            for (int k = 0; k < item.length(); k++)
                v = v * 10 + (item.at(k) - '0');
            if (length >= 0 && v != length)
                return -2;
            length = v;
        }
    }
    return length;
}

} // namespace

void split_url(const str& url, str& scheme, str& host, str& path)
{
    host.clear();
    path.clear();
    str rest;
    bool https = false;
    if (url.left(7).to_lower() == "http://") {
        scheme = "http";
        rest = url.substr_from(7);
    } else if (url.left(8).to_lower() == "https://") {
        scheme = "https";
        https = true;
        rest = url.substr_from(8);
    } else {
        return;
    }
    const int question = rest.find_char('?');
    const int slash = rest.find_char('/');
    int cut = question;
    if (slash >= 0 && (cut < 0 || slash < cut))
        cut = slash;
    if (cut < 0) {
        host = rest;
    } else {
        host = rest.left(cut);
        path = rest.substr_from(cut);
    }
    if (!host.is_empty()) {
        // The port follows the first ":" outside the brackets of an IPv6
        // literal; without one, or when it is empty, the default goes in.
        int separator = -1;
        if (host.at(0) == '[') {
            const int close = host.find_char(']');
            if (close >= 0 && host.at(close + 1) == ':')
                separator = close + 1;
        } else {
            separator = host.find_char(':');
        }
        const char* port = https ? "443" : "80";
        if (separator < 0) {
            host.append_char(':');
            host.append_cstr(port);
        } else if (separator == host.length() - 1) {
            host.append_cstr(port);
        }
    }
    if (path.at(0) != '/')
        path = slash_str + path;
}

bool request_is_clean(const webclient_request& request)
{
    if (has_line_break(request.method) || has_line_break(request.host) || has_line_break(request.path) ||
        has_line_break(request.log_path))
        return false;
    for (const http_header& h : request.headers.entries) {
        if (has_line_break(h.name) || has_line_break(h.value) || h.name.contains_char(':'))
            return false;
    }
    return true;
}

void build_request_text(const webclient_request& request, str& wire, str& log)
{
    wire = format("%s %s HTTP/1.1\r\n", format_arg_str(request.method), format_arg_str(request.path));
    log = format("%s %s HTTP/1.1\r\n", format_arg_str(request.method), format_arg_str(request.log_path));

    // The port is left out of Host when it is the scheme's default; an IPv6
    // literal keeps its brackets either way (RFC 9110 section 7.2).
    const str port = get_port_from_hostport(request.host);
    str host_line;
    if ((request.is_https && port != "443") || (!request.is_https && port != "80")) {
        host_line = format("Host: %s\r\n", format_arg_str(request.host));
    } else {
        const str name = get_host_from_hostport(request.host);
        if (name.contains_char(':'))
            host_line = format("Host: [%s]\r\n", format_arg_str(name));
        else
            host_line = format("Host: %s\r\n", format_arg_str(name));
    }
    wire.append(host_line);
    log.append(host_line);

    for (const http_header& h : request.headers.entries) {
        wire.append(format("%s: %s\r\n", format_arg_str(h.name), format_arg_str(h.value)));
        log.append(format("%s: %s\r\n", format_arg_str(h.name), format_arg_str(masked_value(h))));
    }

    int length = 0;
    if (!request.body.is_empty())
        length = request.body.length();
    else if (!request.body_file.is_empty())
        length = file_size(request.body_file);
    const str end = format("Content-Length: %d\r\n\r\n", format_arg_int(length));
    wire.append(end);
    log.append(end);

    wire.append(request.body);
    if (request.log_body)
        log.append(request.body.left(8192));
}

int http_status_of(const str& header_text)
{
    const str line = header_text.substr_from(header_text.skip_blank_prefix());
    const str status = line.field(1, ' ');
    if (status.is_empty() || !status.is_digits() || status.length() > 9)
        return 0;
    return status.to_int();
}

const char* http_parse_status_name(http_parse_status status)
{
    switch (status) {
    case http_parse_status::incomplete:
        return "incomplete";
    case http_parse_status::complete:
        return "complete";
    case http_parse_status::error:
        return "error";
    }
    return "unknown";
}

http_parse_status scan_http_response(const str& method, const str& buffer, bool closed, http_response_scan& scan)
{
    // Whatever the parse decides at once (a broken or oversized framing, an
    // answer without body) is left to it: complete says "parse now".
    if (scan.header_end == 0) {
        const int end = buffer.find_header_end();
        if (end == 0)
            return closed || buffer.length() > http_max_header_bytes ? http_parse_status::complete
                                                                      : http_parse_status::incomplete;
        if (end > http_max_header_bytes)
            return http_parse_status::complete;
        const str header_text = buffer.left(end);
        const int status = http_status_of(header_text);
        if (method == "HEAD" || (status >= 100 && status <= 199) || status == 204 || status == 304)
            return http_parse_status::complete;
        const http_headers headers(header_text);
        const str transfer_encoding = headers.get("Transfer-Encoding");
        if (!transfer_encoding.is_empty()) {
            scan.chunked = last_transfer_coding(transfer_encoding).equals_nocase("chunked");
            scan.to_close = !scan.chunked;
            scan.next_chunk = end;
        } else {
            const int64_t length = content_length_of(headers);
            if (length == -2 || length > http_max_response_bytes)
                return http_parse_status::complete;
            scan.body_length = length;
            scan.to_close = length < 0;
        }
        scan.header_end = end;
    }
    if (closed)
        return http_parse_status::complete;
    const int64_t n = buffer.length();
    // Bytes beyond what any answer may take on the wire (tiny chunks carry
    // more framing than data) end it whatever its framing says.
    if (n > http_max_response_bytes + http_max_header_bytes)
        return http_parse_status::error;
    if (scan.body_length >= 0)
        return n - scan.header_end >= scan.body_length ? http_parse_status::complete : http_parse_status::incomplete;
    if (scan.to_close)
        return n > http_max_response_bytes ? http_parse_status::complete : http_parse_status::incomplete;
    const unsigned char* p = buffer.bytes();
    while (!scan.last_chunk) {
        const int64_t pos = scan.next_chunk;
        const int64_t eol = find_crlf(p, n, pos);
        if (eol < 0)
            return n - pos > http_max_header_bytes ? http_parse_status::complete : http_parse_status::incomplete;
        const int64_t size = eol - pos > http_max_header_bytes ? -1 : chunk_size_of(p + pos, int(eol - pos));
        if (size < 0)
            return http_parse_status::complete;
        if (size == 0) {
            scan.last_chunk = true;
            scan.next_chunk = eol + 2;
            break;
        }
        scan.chunk_total += size;
        if (scan.chunk_total > http_max_response_bytes)
            return http_parse_status::complete;
        if (n - (eol + 2) < size + 2)
            return http_parse_status::incomplete;
        const int64_t data_end = eol + 2 + size;
        if (p[data_end] != '\r' || p[data_end + 1] != '\n')
            return http_parse_status::complete;
        scan.next_chunk = data_end + 2;
    }
    // The trailer section: short, so it is read again whole on each call.
    for (int64_t pos = scan.next_chunk;;) {
        const int64_t eol = find_crlf(p, n, pos);
        if (eol < 0)
            return n - pos > http_max_header_bytes ? http_parse_status::complete : http_parse_status::incomplete;
        if (eol == pos)
            return http_parse_status::complete;
        pos = eol + 2;
    }
}

http_parse_status parse_http_response(const str& method, str& buffer, bool closed, str& header_text, str& body)
{
    const int end = buffer.find_header_end();
    if (end == 0) {
        if (closed || buffer.length() > http_max_header_bytes)
            return http_parse_status::error;
        return http_parse_status::incomplete;
    }
    if (end > http_max_header_bytes)
        return http_parse_status::error;
    header_text = buffer.left(end);
    body.clear();

    const int status = http_status_of(header_text);
    if (method == "HEAD" || (status >= 100 && status <= 199) || status == 204 || status == 304) {
        buffer = buffer.substr_from(end);
        return http_parse_status::complete;
    }

    const http_headers headers(header_text);
    const str transfer_encoding = headers.get("Transfer-Encoding");
    if (!transfer_encoding.is_empty()) {
        if (last_transfer_coding(transfer_encoding).equals_nocase("chunked")) {
            int64_t stop = 0;
            const http_parse_status s = parse_chunked(buffer, end, body, stop);
            if (s == http_parse_status::complete) {
                buffer = buffer.substr_from(static_cast<int>(stop));
                return s;
            }
            body.clear();
            if (s == http_parse_status::incomplete && closed)
                return http_parse_status::error;
            return s;
        }
        // Another coding last: the body runs to the end of the connection,
        // whatever Content-Length says (RFC 9112 section 6.3, item 4).
    } else {
        const int64_t length = content_length_of(headers);
        if (length == -2 || length > http_max_response_bytes)
            return http_parse_status::error;
        if (length >= 0) {
            if (int64_t(buffer.length()) - end >= length) {
                body = buffer.substr(end, static_cast<int>(length));
                buffer = buffer.substr_from(end + static_cast<int>(length));
                return http_parse_status::complete;
            }
            return closed ? http_parse_status::error : http_parse_status::incomplete;
        }
    }

    if (!closed) {
        if (buffer.length() > http_max_response_bytes)
            return http_parse_status::error;
        return http_parse_status::incomplete;
    }
    body = buffer.substr_from(end);
    buffer.clear();
    return http_parse_status::complete;
}
