#include "media/sdp.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "core/random.h"
#include "core/str_slice.h"
#include "core/str_constant.h"
#include "core/str_hash.h"

namespace {

// A line of the text being parsed, as its place: the lines are read in
// the text's bytes, and only those kept become views of it (a view made
// for every line and moved where it is kept costs a join and a move each).
// Lines end at LF; a CR before it is not part of the line.
struct line_span {
    int start;
    int length;
};

class text_lines {
public:
    explicit text_lines(const str& text) : text(text)
    {
        const str_key k(text);
        bytes = k.bytes();
        const int n = k.length();
        spans.reserve(16);  // a usual body has fewer lines: one allocation
        int start = 0;
        while (start < n) {
            const void* lf = std::memchr(bytes + start, '\n', size_t(n - start));
            const int i = lf ? int(static_cast<const unsigned char*>(lf) - bytes) : n;
            int end = i;
            while (end > start && bytes[end - 1] == '\r')
                end--;
            spans.push_back(line_span{start, end - start});
            start = i + 1;
        }
    }

    const str& text;
    const unsigned char* bytes;
    std::vector<line_span> spans;

    size_t size() const { return spans.size(); }
    const unsigned char* at(size_t i) const { return bytes + spans[i].start; }
    int length(size_t i) const { return spans[i].length; }
    // The line begins with the two bytes first, '='.
    bool is_line_of(size_t i, char first) const
    {
        return length(i) >= 2 && at(i)[0] == static_cast<unsigned char>(first) && at(i)[1] == '=';
    }
    // A one-letter key has its "=" second.
    bool has_key(size_t i) const { return length(i) >= 2 && at(i)[1] == '='; }
    // The four direction attributes, whole lines; they are all ten bytes long.
    bool is_direction_line(size_t i) const
    {
        if (length(i) != 10)
            return false;
        const unsigned char* p = at(i);
        return std::memcmp(p, "a=recvonly", 10) == 0 || std::memcmp(p, "a=sendonly", 10) == 0 ||
               std::memcmp(p, "a=inactive", 10) == 0 || std::memcmp(p, "a=sendrecv", 10) == 0;
    }
    // to = the line / part of it, counted from the line's start.
    void assign_line(str& to, size_t i) const { assign_substr(to, text, spans[i].start, spans[i].length); }
    void assign_part(str& to, size_t i, int offset, int n) const
    {
        assign_substr(to, text, spans[i].start + offset, n);
    }
};

// The session lines read into fields are found in one pass: for each of
// the keys o, s, t, b and c, the first line whose key (the text before its
// first "=") is that letter in either case. The value is the rest of the
// line after the "=", untrimmed.
struct keyed_lines {
    int o = -1, s = -1, t = -1, b = -1, c = -1;

    explicit keyed_lines(const text_lines& lines)
    {
        for (size_t i = 0; i < lines.size(); i++) {
            if (!lines.has_key(i))
                continue;
            int* slot = nullptr;
            switch (lines.at(i)[0] | 0x20) {
            case 'o': slot = &o; break;
            case 's': slot = &s; break;
            case 't': slot = &t; break;
            case 'b': slot = &b; break;
            case 'c': slot = &c; break;
            default: continue;
            }
            if (*slot < 0)
                *slot = int(i);
        }
    }
};

// to = the value of the line at index ("" for none): the rest after "=".
void assign_value(str& to, const text_lines& lines, int index)
{
    if (index < 0)
        to.clear();
    else
        lines.assign_part(to, size_t(index), 2, lines.length(size_t(index)) - 2);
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

// Fields and words of a line's text after its first two bytes ("o=",
// "m="), found in the line's bytes and assigned as views of the text: the
// same bounds as str::field and str::word on that part of the line,
// without the line and each result made as values of their own first.
const unsigned char* after_key(const text_lines& lines, size_t line, int& length)
{
    length = lines.length(line) > 2 ? lines.length(line) - 2 : 0;
    return lines.at(line) + 2;
}

// The bytes that end a field of a line (str::field with ' ' also ends at
// CR or LF), and the word blanks (blank, tab, CR, LF), told by one look-up.
struct byte_set {
    bool of[256] = {};
    constexpr explicit byte_set(const char* members)
    {
        for (; *members; members++)
            of[static_cast<unsigned char>(*members)] = true;
    }
};
constexpr byte_set field_stops(" \r\n");
constexpr byte_set word_blanks(" \t\r\n");

// Field n, blank separated (str::field with ' ': it also ends at CR or LF).
void assign_field(str& to, const text_lines& lines, size_t line, int n)
{
    int len = 0;
    const unsigned char* p = after_key(lines, line, len);
    int i = 0;
    while (i < len && p[i] == ' ')
        i++;
    for (int k = 0; k < n && i < len; k++) {
        while (i < len && p[i] != ' ')
            i++;
        while (i < len && p[i] == ' ')
            i++;
    }
    if (i >= len) {
        to.clear();
        return;
    }
    int end = i;
    while (end < len && !field_stops.of[p[end]])
        end++;
    lines.assign_part(to, line, 2 + i, end - i);
}

// Fields 0, 1, 2 and 5 of the "o=" line (user, session id, version,
// address) found in one walk: field n begins where assign_field's walk for
// n begins, and the walk for each field is the first part of the next
// one's, so the line is read once rather than once per field.
void assign_origin_fields(sdp_record& r, const text_lines& lines, size_t line)
{
    int len = 0;
    const unsigned char* p = after_key(lines, line, len);
    str* const fields[] = {&r.origin_user, &r.session_id, &r.session_version, nullptr, nullptr,
                           &r.origin_address};
    int i = 0;
    while (i < len && p[i] == ' ')
        i++;
    for (str* to : fields) {
        if (i >= len) {
            if (to)
                to->clear();
            continue;
        }
        // The field ends at a blank, CR or LF; the walk to the next field
        // goes on from there (to the blank that ends the word) rather than
        // over the field's bytes again.
        int end = i;
        while (end < len && !field_stops.of[p[end]])
            end++;
        if (to)
            lines.assign_part(*to, line, 2 + i, end - i);
        i = end;
        while (i < len && p[i] != ' ')
            i++;
        while (i < len && p[i] == ' ')
            i++;
    }
}

bool is_word_blank(unsigned char c) { return word_blanks.of[c]; }

// Where word n (str::word with " \t\r\n") begins in p, -1 when there is none.
int word_start(const unsigned char* p, int len, int n)
{
    int i = 0;
    while (i < len && is_word_blank(p[i]))
        i++;
    for (int k = 0; k < n && i < len; k++) {
        while (i < len && !is_word_blank(p[i]))
            i++;
        while (i < len && is_word_blank(p[i]))
            i++;
    }
    return i < len ? i : -1;
}

// Words 0, 1 and 2 of an "m=" line: the media type, the port and the
// protocol, found in one walk.
void assign_media_words(sdp_media& m, const text_lines& lines, size_t line)
{
    int len = 0;
    const unsigned char* p = after_key(lines, line, len);
    str* const words[] = {&m.media_type, &m.port, &m.protocol};
    int i = 0;
    for (str* to : words) {
        while (i < len && is_word_blank(p[i]))
            i++;
        if (i >= len) {
            to->clear();
            continue;
        }
        int end = i;
        while (end < len && !is_word_blank(p[end]))
            end++;
        lines.assign_part(*to, line, 2 + i, end - i);
        i = end;
    }
}

// The formats of an "m=" line: its text from the fourth word on, split at
// blanks up to the first empty part.
void add_formats(std::vector<str>& formats, const text_lines& lines, size_t line)
{
    int len = 0;
    const unsigned char* p = after_key(lines, line, len);
    const int rest = word_start(p, len, 3);
    if (rest < 0)
        return;
    // Room for them all at once: the walk below takes at most one more
    // format than there are blanks after the first.
    size_t most = 1;
    for (int k = rest; k < len; k++)
        most += p[k] == ' ' ? 1 : 0;
    formats.reserve(formats.size() + most);
    int start = rest;
    for (int k = rest; k <= len; k++) {
        if (k < len && p[k] != ' ')
            continue;
        if (k == start)
            break;
        lines.assign_part(formats.emplace_back(), line, 2 + start, k - start);
        start = k + 1;
    }
}

// "a=crypto" before the line's first ':'. Read in place (str_key): it runs
// for every line of every SDP printed, where a prefix made as a value would
// join a ring each time.
bool is_crypto_line(const str& line)
{
    const str_key k(line);
    if (k.length() < 9)
        return false;
    // Eight bytes and the colon, compared without a call.
    uint64_t head;
    uint64_t want;
    std::memcpy(&head, k.bytes(), 8);
    std::memcpy(&want, "a=crypto", 8);
    return head == want && k.bytes()[8] == ':';
}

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

sdp_record::sdp_record()
{
    reset();
    session_id = random_session_id();
    session_version = session_id;
}

sdp_record::sdp_record(const str& text)
{
    const text_lines lines(text);
    const keyed_lines keyed(lines);
    if (keyed.o >= 0) {
        assign_origin_fields(*this, lines, size_t(keyed.o));
    }
    assign_value(session_name, lines, keyed.s);
    assign_value(timing, lines, keyed.t);
    assign_value(bandwidth, lines, keyed.b);
    if (keyed.c >= 0)
        assign_field(connection_address, lines, size_t(keyed.c), 2);

    // Only the lines kept become views of the text, each where it is kept.
    int session_direction = -1;
    size_t i = 0;
    for (; i < lines.size() && !lines.is_line_of(i, 'm'); i++) {
        if (!lines.is_line_of(i, 'a'))
            continue;
        if (lines.is_direction_line(i))
            session_direction = int(i);
        else
            lines.assign_line(attributes.emplace_back(), i);
    }
    while (i < lines.size()) {
        sdp_media& m = media.emplace_back();
        assign_media_words(m, lines, i);
        add_formats(m.formats, lines, i);
        int direction = session_direction;
        size_t kept = 0;
        for (size_t j = i + 1; j < lines.size() && !lines.is_line_of(j, 'm'); j++)
            kept += lines.has_key(j) && !lines.is_direction_line(j) ? 1 : 0;
        m.lines.reserve(kept);
        for (i++; i < lines.size() && !lines.is_line_of(i, 'm'); i++) {
            if (!lines.has_key(i))
                continue;
            if (lines.is_direction_line(i))
                direction = int(i);
            else
                lines.assign_line(m.lines.emplace_back(), i);
        }
        if (direction >= 0)
            lines.assign_line(m.direction, size_t(direction));
    }
}

namespace {

// The field holds the text; read in place, as most records reset (a port's
// three at each release and set-up) hold it already.
template <size_t size>
bool holds(const str& field, const char (&text)[size])
{
    const str_key k(field);
    return k.length() == int(size - 1) && std::memcmp(k.bytes(), text, size - 1) == 0;
}

}  // namespace

void sdp_record::reset()
{
    type.clear();
    origin_address.clear();
    bandwidth.clear();
    connection_address.clear();
    // Shared constants: assigning one joins its ring instead of taking a
    // block for one or three bytes; a field that holds the text already
    // (a record reset twice) keeps it.
    if (!holds(origin_user, "-"))
        origin_user = str_constant<"-">();
    if (!holds(session_name, "-"))
        session_name = str_constant<"-">();
    if (!holds(timing, "0 0"))
        timing = str_constant<"0 0">();
    session_id.clear();
    session_version.clear();
    attributes.clear();
    media.clear();
}

namespace {

// The printed text is written twice by the same steps: once only counting
// its bytes, then into a block of exactly that size through one pointer. A
// print runs for every message that carries SDP, and some forty appends
// that each ask for room cost more than the bytes they copy.
struct sdp_length_counter {
    int n = 0;

    void put(const str& text) { n += text.length(); }
    template <size_t size>
    void put(const char (&)[size])
    {
        n += int(size - 1);
    }
    void put(char) { n++; }
};

struct sdp_text_writer {
    unsigned char* at;

    void put(const str& text)
    {
        const str_key k(text);
        if (k.length() > 0) {
            std::memcpy(at, k.bytes(), size_t(k.length()));
            at += k.length();
        }
    }
    template <size_t size>
    void put(const char (&text)[size])
    {
        std::memcpy(at, text, size - 1);
        at += size - 1;
    }
    void put(char byte) { *at++ = static_cast<unsigned char>(byte); }
};

// The protocol an "m=" line is printed with: the section's own, or
// "RTP/AVP" for an RTP/AVP or RTP/SAVP section unless keys are printed and
// it has a crypto line.
const str& printed_protocol(const sdp_media& m, bool keys)
{
    static const str plain_rtp("RTP/AVP");
    if (m.protocol != "RTP/AVP" && m.protocol != "RTP/SAVP")
        return m.protocol;
    if (keys)
        for (const str& line : m.lines)
            if (is_crypto_line(line))
                return m.protocol;
    return plain_rtp;
}

template <class Writer>
void write_sdp_text(const sdp_record& sdp, bool keys, Writer& w)
{
    w.put("v=0\r\no=");
    w.put(sdp.origin_user);
    w.put(' ');
    w.put(sdp.session_id);
    w.put(' ');
    w.put(sdp.session_version);
    w.put(" IN {x-pre-ipv} ");
    w.put(sdp.origin_address);
    w.put("\r\ns=");
    w.put(sdp.session_name);
    w.put("\r\nc=IN {x-pre-ipv} ");
    w.put(sdp.connection_address);
    w.put("\r\n");
    if (!sdp.bandwidth.is_empty()) {
        w.put("b=");
        w.put(sdp.bandwidth);
        w.put("\r\n");
    }
    w.put("t=");
    w.put(sdp.timing);
    w.put("\r\n");
    for (const str& a : sdp.attributes) {
        w.put(a);
        w.put("\r\n");
    }
    for (const sdp_media& m : sdp.media) {
        w.put("m=");
        w.put(m.media_type);
        w.put(' ');
        w.put(m.port);
        w.put(' ');
        w.put(printed_protocol(m, keys));
        if (m.formats.empty())
            w.put(" 0");
        for (const str& f : m.formats) {
            w.put(' ');
            w.put(f);
        }
        w.put("\r\n");
        for (const str& line : m.lines) {
            if (!keys && is_crypto_line(line))
                continue;
            w.put(line);
            w.put("\r\n");
        }
    }
}

}  // namespace

str sdp_record::print(bool keys) const
{
    sdp_length_counter counter;
    write_sdp_text(*this, keys, counter);
    str out;
    sdp_text_writer w{out.writable(counter.n)};
    write_sdp_text(*this, keys, w);
    return out;
}

bool sdp_record::operator==(const sdp_record& other) const
{
    // Equal fields print equal texts: the fields that print(false) writes
    // are compared first, and only records that differ in one of them are
    // printed (two different fields can still print the same text, such as
    // two crypto lines that are left out).
    const auto same_media = [](const sdp_media& a, const sdp_media& b) {
        return a.media_type == b.media_type && a.port == b.port && a.protocol == b.protocol &&
               a.formats == b.formats && a.lines == b.lines;
    };
    bool same = origin_user == other.origin_user && session_id == other.session_id &&
                session_version == other.session_version && origin_address == other.origin_address &&
                session_name == other.session_name && connection_address == other.connection_address &&
                bandwidth == other.bandwidth && timing == other.timing && attributes == other.attributes &&
                media.size() == other.media.size();
    for (size_t i = 0; same && i < media.size(); i++)
        same = same_media(media[i], other.media[i]);
    return same || print(false) == other.print(false);
}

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
