#include "net/framing.h"

#include "core/format.h"

namespace {

// The message length for a header block of header_length bytes; refused
// when the body length is negative or above the cap.
frame_status frame_message(const str& buffer, int64_t cap, str& message, str* expect)
{
    message.clear();
    const int begin = buffer.skip_blank_prefix();
    const int end = buffer.find_header_end();
    if (end == 0)
        return frame_status::incomplete;
    const str headers = buffer.substr(begin, end - begin);
    if (expect)
        *expect = headers.get_header(str("Expect"), ':', whitespace_str);
    const int64_t body = parse_length_value(headers.get_header(str("Content-Length"), str("l"), ':', whitespace_str));
    if (body < 0 || body > cap)
        return frame_status::refused;
    const int64_t total = int64_t(end - begin) + body;
    if (int64_t(buffer.length() - begin) < total)
        return frame_status::incomplete;
    message = buffer.substr(begin, static_cast<int>(total));
    return frame_status::complete;
}

} // namespace

int64_t parse_length_value(const str& text)
{
    const unsigned char* p = text.bytes();
    const int n = text.length();
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        i++;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        i++;
    }
    int64_t value = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        const int digit = p[i] - '0';
        if (value > (INT64_MAX - digit) / 10)
            value = INT64_MAX;
        else
            value = value * 10 + digit;
    }
    return negative ? -value : value;
}

frame_status frame_sip_message(const str& buffer, str& message)
{
    return frame_message(buffer, max_sip_body_length, message, nullptr);
}

str cut_sip_message(const str& buffer)
{
    str message;
    frame_sip_message(buffer, message);
    return message;
}

frame_status frame_http_message(const str& buffer, str& message, str& expect)
{
    return frame_message(buffer, max_http_body_length, message, &expect);
}

str cut_http_message(const str& buffer, str& expect)
{
    str message;
    frame_http_message(buffer, message, expect);
    return message;
}

bool has_line(const str& text, const str& line)
{
    str rest = text;
    while (!rest.is_empty()) {
        if (rest.pop_line() == line)
            return true;
    }
    return false;
}

bool in_blank_list(const str& word, const str& list)
{
    if (list.is_empty())
        return true;
    for (int i = 0;; i++) {
        const str field = list.field(i, ' ');
        if (field.is_empty())
            return false;
        if (field == word)
            return true;
    }
}

str tag_content(const str& text, const str& name)
{
    const str lower = text.to_lower();
    const int open = lower.find(format("<%s", format_arg_str(name)));
    const int close = lower.find(format("</%s>", format_arg_str(name)));
    if (open < 0 || close < 0 || close < open)
        return str();
    const str element = lower.substr(open, close - open);
    const int gt = element.find_char('>');
    if (gt < 0)
        return str();
    return element.substr_from(gt + 1);
}

bool is_sip_token_char(const unsigned char* c)
{
    const unsigned char b = *c;
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))
        return true;
    switch (b) {
    case '-':
    case '.':
    case '!':
    case '%':
    case '*':
    case '_':
    case '+':
    case '`':
    case '\'':
    case '~':
        return true;
    default:
        return false;
    }
}

str strip_trailing_slash(const str& path)
{
    const int n = path.length();
    if (n > 0) {
        const unsigned char last = path.bytes()[n - 1];
        if (last == '/' || last == '\\')
            return path.left(n - 1);
    }
    return path;
}

str utf8_encode_bmp(uint16_t code_point)
{
    unsigned char out[3];
    if (code_point < 0x80) {
        out[0] = static_cast<unsigned char>(code_point);
        return str(out, 1);
    }
    if (code_point < 0x800) {
        out[0] = static_cast<unsigned char>(0xc0 | (code_point >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (code_point & 0x3f));
        return str(out, 2);
    }
    out[0] = static_cast<unsigned char>(0xe0 | (code_point >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3f));
    out[2] = static_cast<unsigned char>(0x80 | (code_point & 0x3f));
    return str(out, 3);
}
