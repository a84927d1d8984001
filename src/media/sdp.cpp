#include "media/sdp.h"

#include <strings.h>

#include <cstring>

#include "core/random.h"
#include "core/str_hash.h"

namespace {

const char* const direction_lines[] = {"a=recvonly", "a=sendonly", "a=inactive", "a=sendrecv"};

bool is_direction_line(const str& line)
{
    for (const char* d : direction_lines)
        if (line == d)
            return true;
    return false;
}

// Reads bytes in place (str_key): these run for every line of every SDP
// body, where a substring or a prefix made as a value would join or take a
// block each time.
bool starts_with(const str& text, const char* prefix) { return str_key(text).starts_with(str_key(prefix)); }

// Lines end at LF; a CR before it is not part of the line.
std::vector<str> split_lines(const str& text)
{
    std::vector<str> lines;
    const str_key k(text);
    const unsigned char* p = k.bytes();
    const int n = k.length();
    int start = 0;
    while (start < n) {
        const void* lf = std::memchr(p + start, '\n', size_t(n - start));
        const int i = lf ? int(static_cast<const unsigned char*>(lf) - p) : n;
        int end = i;
        while (end > start && p[end - 1] == '\r')
            end--;
        lines.push_back(text.substr(start, end - start));
        start = i + 1;
    }
    return lines;
}

// The rest after "=" of the first line whose key (before its first "=")
// equals key without case; untrimmed; "" when no line has it.
str value_of(const std::vector<str>& lines, const char* key)
{
    const size_t n = std::strlen(key);
    for (const str& line : lines) {
        const str_key k(line);
        const void* eq = std::memchr(k.bytes(), '=', size_t(k.length()));
        if (!eq)
            continue;
        const size_t at = size_t(static_cast<const unsigned char*>(eq) - k.bytes());
        if (at == n && strncasecmp(reinterpret_cast<const char*>(k.bytes()), key, n) == 0)
            return line.substr_from(int(at) + 1);
    }
    return str();
}

str random_session_id() { return str(int(random_u32() & 0x7FFFFFFFu), 1); }

// An attribute line: at least three characters, beginning "a="; its name runs
// to the first ':' (or the end), its value follows that ':'.
bool attribute_value(const str& line, const str& name, str& value)
{
    const str_key k(line);
    const int n = k.length();
    const unsigned char* p = k.bytes();
    if (n < 3 || p[0] != 'a' || p[1] != '=')
        return false;
    const void* colon = std::memchr(p + 2, ':', size_t(n - 2));
    const int name_end = colon ? int(static_cast<const unsigned char*>(colon) - p) : n;
    const str_key wanted(name);
    if (name_end - 2 != wanted.length() ||
        (wanted.length() > 0 && std::memcmp(p + 2, wanted.bytes(), size_t(wanted.length())) != 0))
        return false;
    value = colon ? line.substr_from(name_end + 1) : str();
    return true;
}

// "a=crypto" before the line's first ':'.
bool is_crypto_line(const str& line) { return starts_with(line, "a=crypto:"); }

}  // namespace

str sdp_media::attribute(const str& name) const
{
    str value;
    for (const str& line : lines)
        if (attribute_value(line, name, value))
            return value;
    return str();
}

std::vector<str> sdp_media::attributes(const str& name) const
{
    std::vector<str> values;
    str value;
    for (const str& line : lines)
        if (attribute_value(line, name, value))
            values.push_back(value);
    return values;
}

bool sdp_media::has_port() const { return port.to_int() > 0; }

sdp_record::sdp_record() { reset(); }

sdp_record::sdp_record(const str& text)
{
    std::vector<str> lines = split_lines(text);
    str o = value_of(lines, "o");
    origin_user = o.field(0, ' ');
    session_id = o.field(1, ' ');
    session_version = o.field(2, ' ');
    origin_address = o.field(5, ' ');
    session_name = value_of(lines, "s");
    timing = value_of(lines, "t");
    bandwidth = value_of(lines, "b");
    connection_address = value_of(lines, "c").field(2, ' ');

    str session_direction;
    size_t i = 0;
    for (; i < lines.size() && !starts_with(lines[i], "m="); i++) {
        if (!starts_with(lines[i], "a="))
            continue;
        if (is_direction_line(lines[i]))
            session_direction = lines[i];
        else
            attributes.push_back(lines[i]);
    }
    while (i < lines.size()) {
        sdp_media m;
        str description = lines[i].substr_from(2);
        static const str blanks(" \t\r\n");
        m.media_type = description.word(0, blanks);
        m.port = description.word(1, blanks);
        m.protocol = description.word(2, blanks);
        // Formats: the text from the fourth word on, split at blanks up to
        // the first empty part.
        str rest = description.words_from(3, blanks);
        int start = 0;
        for (int k = 0; k <= rest.length(); k++) {
            if (k < rest.length() && rest.at(k) != ' ')
                continue;
            if (k == start)
                break;
            m.formats.push_back(rest.substr(start, k - start));
            start = k + 1;
        }
        m.direction = session_direction;
        for (i++; i < lines.size() && !starts_with(lines[i], "m="); i++) {
            const str& line = lines[i];
            if (line.length() < 2 || line.at(1) != '=')
                continue;
            if (is_direction_line(line))
                m.direction = line;
            else
                m.lines.push_back(line);
        }
        media.push_back(m);
    }
}

void sdp_record::reset()
{
    type.clear();
    origin_address.clear();
    bandwidth.clear();
    connection_address.clear();
    origin_user = "-";
    session_name = "-";
    timing = "0 0";
    session_id = random_session_id();
    session_version = session_id;
    attributes.clear();
    media.clear();
}

str sdp_record::print(bool keys) const
{
    static const str crlf("\r\n");
    static const str plain_rtp("RTP/AVP");
    // One block for the whole text: its size is the fields' lengths plus
    // the fixed words and line ends around them.
    int size = 64 + origin_user.length() + session_id.length() + session_version.length() +
               origin_address.length() + session_name.length() + connection_address.length() + bandwidth.length() +
               timing.length();
    for (const str& a : attributes)
        size += a.length() + 2;
    for (const sdp_media& m : media) {
        size += 16 + m.media_type.length() + m.port.length() + m.protocol.length();
        for (const str& f : m.formats)
            size += f.length() + 1;
        for (const str& line : m.lines)
            size += line.length() + 2;
    }
    str out;
    out.reserve(size);
    out.append_cstr("v=0\r\no=");
    out.append(origin_user);
    out.append_char(' ');
    out.append(session_id);
    out.append_char(' ');
    out.append(session_version);
    out.append_cstr(" IN {x-pre-ipv} ");
    out.append(origin_address);
    out.append_cstr("\r\ns=");
    out.append(session_name);
    out.append_cstr("\r\nc=IN {x-pre-ipv} ");
    out.append(connection_address);
    out.append(crlf);
    if (!bandwidth.is_empty()) {
        out.append_cstr("b=");
        out.append(bandwidth);
        out.append(crlf);
    }
    out.append_cstr("t=");
    out.append(timing);
    out.append(crlf);
    for (const str& a : attributes) {
        out.append(a);
        out.append(crlf);
    }
    for (const sdp_media& m : media) {
        out.append_cstr("m=");
        out.append(m.media_type);
        out.append_char(' ');
        out.append(m.port);
        out.append_char(' ');
        if (m.protocol == "RTP/AVP" || m.protocol == "RTP/SAVP") {
            bool has_crypto = false;
            for (const str& line : m.lines)
                if (is_crypto_line(line))
                    has_crypto = true;
            out.append(keys && has_crypto ? m.protocol : plain_rtp);
        } else {
            out.append(m.protocol);
        }
        if (m.formats.empty())
            out.append_cstr(" 0");
        for (const str& f : m.formats) {
            out.append_char(' ');
            out.append(f);
        }
        out.append(crlf);
        for (const str& line : m.lines) {
            if (!keys && is_crypto_line(line))
                continue;
            out.append(line);
            out.append(crlf);
        }
    }
    return out;
}

bool sdp_record::operator==(const sdp_record& other) const { return print(false) == other.print(false); }

str sdp_record::audio_direction() const
{
    for (const sdp_media& m : media)
        if (m.media_type == "audio")
            return m.direction.substr_from(2);
    return str("sendrecv");
}

void sdp_record::set_audio_direction(const str& word)
{
    for (sdp_media& m : media)
        if (m.media_type == "audio")
            m.direction = str("a=") + word;
}

bool sdp_record::is_empty() const { return media.empty() || media[0].formats.empty(); }

str sdp_record::attribute(const str& name) const
{
    str value;
    for (const str& line : attributes)
        if (attribute_value(line, name, value))
            return value;
    return str();
}
