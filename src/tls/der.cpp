#include "tls/der.h"

#include "core/codec.h"

namespace {

bool is_text_or_time_tag(int tag)
{
    return tag == der_utf8_string || tag == der_printable_string || tag == der_utc_time ||
           tag == der_generalized_time;
}

bool tags_match(int wanted, int found)
{
    return wanted == found || (is_text_or_time_tag(wanted) && is_text_or_time_tag(found));
}

// The one reader behind der_read, der_read_any and der_read_element. With
// check_tag false any tag is taken. On failure input is left as it was.
bool take_element(str& input, bool check_tag, int wanted, int& tag, str& content, str& element)
{
    int skip = 0;
    const int total = input.length();
    while (skip < total && input.at(skip) == 0)
        skip++;
    content.clear();
    element.clear();
    if (total - skip < 2) {
        tag = 0;
        return false;
    }
    tag = input.at(skip);
    if (check_tag && !tags_match(wanted, tag))
        return false;

    // Everything below is in 64-bit arithmetic against what is really there.
    const uint64_t available = uint64_t(total - skip);
    uint64_t header = 2;
    uint64_t length = input.at(skip + 1);
    if (length & 0x80) {
        // Only the low four bits count the length bytes; more than eight of
        // them cannot be a length of anything this process holds, so the
        // element takes the rest of the input.
        const unsigned count = unsigned(length & 0x0F);
        header += count;
        if (count > 8) {
            length = UINT64_MAX;
        } else {
            length = 0;
            for (unsigned i = 0; i < count; i++)
                length = (length << 8) | input.at(int(skip + 2 + i));
        }
    }
    if (header >= available) {
        input.clear();
        return true;
    }
    const uint64_t room = available - header;
    const uint64_t taken = length < room ? length : room;
    content = input.substr(int(skip + header), int(taken));
    element = input.substr(skip, int(header + taken));
    if (length >= room)
        input.clear();
    else
        input = input.substr_from(int(skip + header + taken));
    return true;
}

} // namespace

str der_read(int tag, str& input)
{
    int found = 0;
    str content, element;
    take_element(input, true, tag, found, content, element);
    return content;
}

str der_read_any(str& input, int& tag)
{
    str content, element;
    take_element(input, false, 0, tag, content, element);
    return content;
}

str der_read_element(int tag, str& input, str& element)
{
    int found = 0;
    str content;
    take_element(input, true, tag, found, content, element);
    return content;
}

str der_encode(int tag, const str& content)
{
    const uint32_t n = uint32_t(content.length());
    str out;
    out.reserve(content.length() + 6);
    out.append_char(char(tag));
    if (n < 0x80) {
        out.append_char(char(n));
    } else if (n < 0x100) {
        out.append_char(char(0x81));
        out.append_char(char(n));
    } else if (n < 0x10000) {
        out.append_char(char(0x82));
        out.append_char(char(n >> 8));
        out.append_char(char(n));
    } else if (n < 0x1000000) {
        out.append_char(char(0x83));
        out.append_char(char(n >> 16));
        out.append_char(char(n >> 8));
        out.append_char(char(n));
    } else {
        out.append_char(char(0x84));
        out.append_char(char(n >> 24));
        out.append_char(char(n >> 16));
        out.append_char(char(n >> 8));
        out.append_char(char(n));
    }
    out.append(content);
    return out;
}

str der_strip_zeros(const str& bytes)
{
    int i = 0;
    while (i < bytes.length() && bytes.at(i) == 0)
        i++;
    return bytes.substr_from(i);
}

std::vector<str> pem_decode_blocks(const str& text, const str& begin_label, const str& end_label)
{
    std::vector<str> blocks;
    const str begin = begin_label.to_upper();
    const str end = end_label.to_upper();
    str collected;
    // A repeated end line hands out the same decoded block again (a shared
    // copy), so a text of many end lines costs no more than one decode each.
    str decoded;
    bool decoded_current = false;
    bool collecting = false;
    const int n = text.length();
    int pos = 0;
    while (pos < n) {
        int stop = pos;
        while (stop < n && text.at(stop) != '\r' && text.at(stop) != '\n')
            stop++;
        const str line = text.substr(pos, stop - pos).trim(whitespace_str);
        // One line end: CR, LF or CR LF.
        pos = stop;
        if (pos < n && text.at(pos) == '\r')
            pos++;
        if (pos < n && text.at(pos) == '\n' && (pos == stop || text.at(pos - 1) == '\r'))
            pos++;
        if (line.is_empty())
            continue;
        if (line.at(0) == '-') {
            const str marker = line.trim_char('-').to_upper();
            if (marker == begin) {
                collecting = true;
                collected.clear();
                decoded_current = false;
            } else if (marker == end) {
                if (!decoded_current) {
                    decoded = base64_decode(collected);
                    decoded_current = true;
                }
                blocks.push_back(decoded);
            }
            continue;
        }
        if (collecting) {
            collected.append(line);
            decoded_current = false;
        }
    }
    return blocks;
}
