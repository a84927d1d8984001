#include "net/http_headers.h"

#include "core/codec.h"

const str http_hidden_mask("****************");

namespace {

const str header_trim(" \t\r\n");
const str blank_tab(" \t");

} // namespace

http_headers::http_headers(const str& block)
{
    const int n = block.length();
    int line_start = 0;
    // Every LF ends a piece, and the text after the last LF is one more, so
    // two LFs in a row give an empty line.
    for (int i = 0; i <= n; i++) {
        if (i < n && block.at(i) != '\n')
            continue;
        const str line = block.substr(line_start, i - line_start).trim_char('\r');
        line_start = i + 1;
        if (line.is_empty())
            continue;
        const unsigned char first = line.at(0);
        if (!entries.empty() && (first == ' ' || first == '\t')) {
            str& value = entries.back().value;
            value.append_char(' ');
            value.append(line.trim(blank_tab));
            continue;
        }
        const int colon = line.find_char(':');
        if (colon < 0)
            continue;
        add(line.left(colon).trim(header_trim), line.substr_from(colon + 1).trim(header_trim), 0);
    }
}

http_headers::http_headers(const str& name, const str& value)
{
    add(name, value, 0);
}

void http_headers::add(const str& name, const str& value, int hidden)
{
    entries.push_back(http_header{name, value, hidden ? 1 : 0});
}

str http_headers::get(const str& name) const
{
    const str wanted = name.to_lower();
    for (const http_header& h : entries) {
        if (h.name.to_lower() == wanted)
            return h.value;
    }
    return str();
}

str http_headers::to_text() const
{
    str out;
    for (const http_header& h : entries) {
        out.append(h.name);
        out.append_cstr(": ");
        out.append(h.value);
        out.append_char('\n');
    }
    return out;
}

str http_headers::to_log_text() const
{
    str out;
    for (const http_header& h : entries) {
        out.append(h.name);
        out.append_cstr(": ");
        out.append(h.hidden || http_header_is_secret(h.name) ? http_hidden_mask : h.value);
        out.append_char('\n');
    }
    return out;
}

bool http_header_is_secret(const str& name)
{
    const str n = name.trim(header_trim);
    return n.equals_nocase("authorization") || n.equals_nocase("proxy-authorization") ||
           n.equals_nocase("cookie") || n.equals_nocase("set-cookie");
}

str http_basic_authorization(const str& user, const str& password)
{
    return "Basic " + base64_encode(user + ":" + password, 0x7fffffff);
}

http_basic_credentials http_read_basic(const str& authorization, const basic_reading& how)
{
    http_basic_credentials b;
    const str separators(how.any_blank_separates ? " \t\r\n" : " ");
    const str scheme = authorization.word(0, separators);
    const bool counts = how.scheme == basic_scheme::any ||
                        (how.scheme == basic_scheme::exact ? scheme.equals("Basic") : scheme.equals_nocase("basic"));
    const str token = authorization.word(1, separators);
    if (!counts || token.is_empty())
        return b;
    b.basic = true;
    b.decoded = base64_decode(token);
    const int n = b.decoded.length();
    const char* d = b.decoded.data();
    if (how.user_end == basic_user_end::first_colon) {
        const int colon = b.decoded.find_char(':');
        b.has_colon = colon >= 0;
        b.user = b.has_colon ? b.decoded.left(colon) : b.decoded;
        b.password = b.has_colon ? b.decoded.substr_from(colon + 1) : str();
        return b;
    }
    int i = 0;
    while (i < n && d[i] == ':')
        i++;
    const int start = i;
    while (i < n && d[i] != ':' && d[i] != '\r' && d[i] != '\n')
        i++;
    b.user = b.decoded.substr(start, i - start);
    while (i < n && d[i] == ':')
        i++;
    b.password = b.decoded.substr_from(i);
    return b;
}

str http_mask_header_block(const str& block)
{
    str out;
    const int n = block.length();
    int line_start = 0;
    bool masking = false;   // inside a secret header, continuation lines included
    for (int i = 0; i <= n; i++) {
        if (i < n && block.at(i) != '\n')
            continue;
        const int end = i < n ? i + 1 : n;
        const str line = block.substr(line_start, end - line_start);
        line_start = end;
        if (line.is_empty())
            continue;
        const unsigned char first = line.at(0);
        if (first == ' ' || first == '\t') {
            if (!masking)
                out.append(line);
            continue;
        }
        const int colon = line.find_char(':');
        masking = colon > 0 && http_header_is_secret(line.left(colon));
        if (!masking) {
            out.append(line);
            continue;
        }
        out.append(line.left(colon + 1));
        out.append_char(' ');
        out.append(http_hidden_mask);
        // Keep the line's own ending so that the block's shape stays.
        const str body = line.substr_from(colon + 1);
        const int cr = body.find_char('\r');
        if (cr >= 0)
            out.append(body.substr_from(cr));
        else if (body.find_char('\n') >= 0)
            out.append_char('\n');
    }
    return out;
}
