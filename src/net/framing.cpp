#include "net/framing.h"

#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/format.h"
#include "core/str_slice.h"

bool bytes_equal_nocase(const unsigned char* p, int n, const char* lower_word, int word_length)
{
    if (n != word_length)
        return false;
    for (int i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + 32);
        if (c != static_cast<unsigned char>(lower_word[i]))
            return false;
    }
    return true;
}

bool bytes_equal_nocase(const unsigned char* p, int n, const char* name)
{
    for (int i = 0; i < n; i++) {
        if (name[i] == 0)
            return false;
        unsigned char a = p[i];
        unsigned char b = static_cast<unsigned char>(name[i]);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b + 32);
        if (a != b)
            return false;
    }
    return name[n] == 0;
}

namespace {

// The first CR or LF of p[from, n), n when there is none. Every line of
// every message received passes here (the framing and the parser each walk
// the header block), so the bytes are compared sixteen at a time; the tail
// shorter than that, which a whole-block load would read past, one by one.
[[gnu::always_inline]] inline int first_line_break(const unsigned char* p, int from, int n)
{
    int i = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
        if (mask != 0)
            return i + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; i < n; i++)
        if (p[i] == '\r' || p[i] == '\n')
            return i;
    return n;
}

// sip_line_end over the n bytes at p: the walks below read the text's bytes
// once and step from line to line without asking the text for them again.
[[gnu::always_inline]] inline int line_end_at(const unsigned char* p, int n, int pos, int& next)
{
    const int from = pos < 0 ? 0 : pos;
    if (from >= n) {
        next = n;
        return n;
    }
    const int i = first_line_break(p, from, n);
    if (i >= n) {
        next = n;
        return n;
    }
    next = p[i] == '\r' && i + 1 < n && p[i + 1] == '\n' ? i + 2 : i + 1;
    return i;
}

// Whether the 14 bytes at p are "Content-Length" in any letter case, told
// a word at a time: setting the 0x20 bit lowers exactly the ASCII letters
// onto the lower-case word, and "-" is met only by itself or by CR, which is
// ruled out on its own.
bool is_long_length_name(const unsigned char* p)
{
    static constexpr char head[] = "content-";
    static constexpr char tail[] = "t-length";  // bytes 6 to 13
    constexpr uint64_t case_bits = 0x2020202020202020ull;
    uint64_t a;
    uint64_t b;
    uint64_t want_a;
    uint64_t want_b;
    memcpy(&a, p, 8);
    memcpy(&b, p + 6, 8);
    memcpy(&want_a, head, 8);
    memcpy(&want_b, tail, 8);
    return (a | case_bits) == want_a && (b | case_bits) == want_b && p[7] != '\r';
}

// Whether the header whose first line is p[from, to) may be the length:
// its name (after the colons that open the line, up to the next ":",
// blanks trimmed, as split_sip_header reads it) is "Content-Length" or "l"
// in any case. A first line without such a ":" takes its name from the
// folded lines too, so it is left to the full reading.
bool may_be_content_length(const unsigned char* p, int from, int to)
{
    while (from < to && p[from] == ':')
        from++;
    // The name, folded or not, starts with the first byte after those that
    // is no blank: unless that is an "l" or a "c", the header is neither
    // length (most headers are told so here, without looking for a colon).
    int first = from;
    while (first < to && (p[first] == ' ' || p[first] == '\t'))
        first++;
    if (first < to) {
        const unsigned char c = static_cast<unsigned char>(p[first] | 0x20);
        if (c != 'l' && c != 'c')
            return false;
    }
    int colon = from;
    while (colon < to && p[colon] != ':')
        colon++;
    if (colon == to)
        return true;
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    while (from < colon && blank(p[from]))
        from++;
    while (colon > from && blank(p[colon - 1]))
        colon--;
    const int n = colon - from;
    if (n == 1)
        return p[from] == 'l' || p[from] == 'L';
    return n == 14 && is_long_length_name(p + from);
}


// frame_sip_message's reading; the message is cut only when one is asked
// for (a datagram's receiver only asks whether it holds one). Every
// datagram and stream message passes here: the bytes are read once.
frame_status frame_sip(const str& buffer, str* message)
{
    if (message)
        message->clear();
    const unsigned char* p = buffer.bytes();
    const int n = buffer.length();
    // The bytes skip_blank_prefix passes over.
    int begin = 0;
    while (begin < n && (p[begin] == 0 || p[begin] == '\t' || p[begin] == '\n' || p[begin] == '\r' || p[begin] == ' '))
        begin++;
    if (begin >= n)
        return frame_status::incomplete;
    int headers_start = 0;
    const int start_line_end = line_end_at(p, n, begin, headers_start);
    if (start_line_end >= n)
        return frame_status::incomplete;
    sip_content_length length;
    const int end = sip_header_block_end(buffer, headers_start, length);
    if (end < 0)
        return frame_status::incomplete;
    if (end == n && p[n - 1] == '\r')
        return frame_status::incomplete;
    if (length.invalid) {
        if (message)
            *message = buffer.substr(begin, end - begin);
        return frame_status::refused;
    }
    if (static_cast<int64_t>(length.value) > max_sip_body_length)
        return frame_status::refused;
    const int64_t total = int64_t(end - begin) + static_cast<int64_t>(length.value);
    if (int64_t(n - begin) < total)
        return frame_status::incomplete;
    if (message)
        *message = buffer.substr(begin, static_cast<int>(total));
    return frame_status::complete;
}

// The usual length header, told and read in one pass: one line that opens
// with "Content-Length" or "l" (any case), blanks and then its colon. Its
// name is then exactly the length's, and its value what follows the colons,
// trimmed, as the full reading below finds them. False, with nothing read,
// for any other line.
bool fast_length_value(const unsigned char* p, int from, int to, sip_content_length& length)
{
    int i = from;
    const unsigned char first = static_cast<unsigned char>(p[i] | 0x20);
    if (first == 'l')
        i += 1;
    else if (first == 'c' && to - from >= 14 && is_long_length_name(p + from))
        i += 14;
    else
        return false;
    while (i < to && (p[i] == ' ' || p[i] == '\t'))
        i++;
    if (i >= to || p[i] != ':')
        return false;
    while (i < to && p[i] == ':')
        i++;
    int end = to;
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < end && blank(p[i]))
        i++;
    while (end > i && blank(p[end - 1]))
        end--;
    length.add_bytes(p + i, end - i);
    return true;
}

// The bytes are "Content-Length" or "l", in any letter case.
bool is_length_name(const unsigned char* p, int n)
{
    if (n == 1)
        return (p[0] | 0x20) == 'l';
    return n == 14 && is_long_length_name(p);
}


} // namespace

// Only a header that may be the length is unfolded and split: every
// datagram and every stream message passes here, and the other headers
// matter nothing to the framing.
int sip_header_block_end(const str& buffer, int start, sip_content_length& length)
{
    static const str blanks(" \t");
    const unsigned char* p = buffer.bytes();
    const int n = buffer.length();
    int header = -1;          // the current header's first line
    int header_line_end = 0;  // where that line ends
    bool folded = false;      // whether lines continue it
    int header_end = 0;       // the start of the line after it
    auto finish_header = [&]() {
        if (header < 0)
            return;
        if (!folded && fast_length_value(p, header, header_line_end, length))
            return;
        if (!may_be_content_length(p, header, header_line_end))
            return;
        if (!folded) {
            // One line, split over its bytes as split_sip_header splits it:
            // no value of its own is cut for the one length header of a
            // message.
            const int e = header_line_end;
            int at = header;
            while (at < e && p[at] == ':')
                at++;
            if (at >= e)
                return;
            int name_end = at;
            while (name_end < e && p[name_end] != ':')
                name_end++;
            int value_start = name_end;
            while (value_start < e && p[value_start] == ':')
                value_start++;
            auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
            while (at < name_end && blank(p[at]))
                at++;
            while (name_end > at && blank(p[name_end - 1]))
                name_end--;
            const int name_length = name_end - at;
            if (!is_length_name(p + at, name_length))
                return;
            int value_end = e;
            while (value_start < value_end && blank(p[value_start]))
                value_start++;
            while (value_end > value_start && blank(p[value_end - 1]))
                value_end--;
            length.add_bytes(p + value_start, value_end - value_start);
            return;
        }
        str line = buffer.substr(header, header_line_end - header);
        int at = header_end;
        if (folded)
            sip_line_end(buffer, header_line_end, at);
        while (at < header_end) {
            int after = 0;
            const int end = sip_line_end(buffer, at, after);
            const str rest = buffer.substr(at, end - at).trim_left(blanks);
            if (!rest.is_empty()) {
                line.append_char(' ');
                line.append(rest);
            }
            at = after;
        }
        str name;
        str value;
        split_sip_header(line, name, value);
        if (is_content_length_name(name))
            length.add(value);
    };
    // Whether the current header may be the length at all, told by the
    // first bytes of its first line: a name that starts with a letter other
    // than "c" or "l" is neither length, folded or not, and most headers
    // are passed over so without a look at their name. A name that starts
    // with "c" is the length only when the line opens with the 14 bytes of
    // "Content-Length" (a fold inside those would put a blank into the
    // name): Call-ID, CSeq, Contact and Content-Type are passed over too.
    bool candidate = false;
    auto may_be_length = [p](int from, int to) {
        const unsigned char c = p[from];
        const unsigned char lower = static_cast<unsigned char>(c | 0x20);
        if (lower == 'c')
            return to - from >= 14 && is_long_length_name(p + from);
        return lower == 'l' || c == ':' || c == ' ' || c == '\t';
    };
    int pos = start;
    while (pos < n) {
        // The line's end, as line_end_at finds it, in the loop itself:
        // every line of every message framed passes here.
        const int end = first_line_break(p, pos, n);
        const int after = end >= n ? n : p[end] == '\r' && end + 1 < n && p[end + 1] == '\n' ? end + 2 : end + 1;
        if (end == pos) {
            if (candidate)
                finish_header();
            return after;
        }
        if (p[pos] == ' ' || p[pos] == '\t') {
            // A continuation; one with no header before it starts one.
            if (header < 0) {
                header = pos;
                header_line_end = end;
                candidate = true;
            } else {
                folded = true;
            }
        } else {
            if (candidate)
                finish_header();
            header = pos;
            header_line_end = end;
            folded = false;
            candidate = may_be_length(pos, end);
        }
        header_end = after;
        pos = after;
    }
    if (candidate)
        finish_header();
    return -1;
}

int sip_line_end(const str& text, int pos, int& next)
{
    return line_end_at(text.bytes(), text.length(), pos, next);
}

void sip_header_reader::take_pending(const str*& line_text, int& from, int& to)
{
    if (folded_) {
        joined_ = std::move(pending_);
        pending_.clear();
        folded_ = false;
        line_text = &joined_;
        from = 0;
        to = joined_.length();
    } else {
        line_text = &text_;
        from = pending_start_;
        to = pending_end_;
    }
    pending_start_ = pending_end_ = 0;
}

bool sip_header_reader::next(str& line)
{
    const str* line_text = nullptr;
    int from = 0;
    int to = 0;
    if (!next_span(line_text, from, to))
        return false;
    if (line_text == &joined_) {
        line = std::move(joined_);
        joined_.clear();
    } else {
        // The caller's previous line views the same text: its view moves.
        assign_substr(line, text_, from, to - from);
    }
    return true;
}

bool sip_header_reader::next_span(const str*& line_text, int& line_from, int& line_to)
{
    // Lines are kept as places in the text until one is handed out: every
    // header of every message passes here.
    const int n = text_.length();
    const unsigned char* p = n > 0 ? text_.bytes() : nullptr;
    while (!done_) {
        if (pos_ >= n) {
            done_ = true;
            break;
        }
        int after = 0;
        const int from = pos_;
        const int end = line_end_at(p, n, from, after);
        pos_ = after;
        if (after != end + 2)
            plain_ = false;
        if (end <= from) {
            done_ = true;
            ended_ = true;
            break;
        }
        const unsigned char first = p[from];
        if (first == ' ' || first == '\t') {
            plain_ = false;
            int rest = from;
            while (rest < end && (p[rest] == ' ' || p[rest] == '\t'))
                rest++;
            if (rest < end) {
                if (!folded_) {
                    pending_ = text_.substr(pending_start_, pending_end_ - pending_start_);
                    folded_ = true;
                }
                pending_.append_char(' ');
                pending_.append(text_.substr(rest, end - rest));
            }
            continue;
        }
        if (has_pending()) {
            take_pending(line_text, line_from, line_to);
            pending_start_ = from;
            pending_end_ = end;
            return true;
        }
        pending_start_ = from;
        pending_end_ = end;
    }
    if (!has_pending())
        return false;
    take_pending(line_text, line_from, line_to);
    return true;
}

namespace {

// The bytes that end a header's name: its colon or a line end.
struct name_stop_table {
    bool stops[256] = {};
    constexpr name_stop_table()
    {
        stops[static_cast<unsigned char>(':')] = true;
        stops[static_cast<unsigned char>('\r')] = true;
        stops[static_cast<unsigned char>('\n')] = true;
    }
};
constexpr name_stop_table name_stops;

} // namespace

void split_sip_header_at(const unsigned char* p, int from, int n, sip_header_parts& parts)
{
    // Over the bytes: every header of every message passes here. Leading
    // colons are skipped; the name ends at a colon or a line end, the value
    // starts after the run of colons that follows it.
    int at = from;
    while (at < n && p[at] == ':')
        at++;
    if (at >= n) {
        parts.has_name = false;
        parts.has_value = false;
        parts.has_colon = false;
        return;
    }
    int name_end = at;
#if defined(__SSE2__)
    // Sixteen bytes at a time while as many stand before the line's end:
    // most names end in the first block.
    {
        const __m128i colon = _mm_set1_epi8(':');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        while (name_end + 16 <= n) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + name_end));
            const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, colon),
                                              _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
            const int mask = _mm_movemask_epi8(hits);
            if (mask != 0) {
                name_end += __builtin_ctz(static_cast<unsigned>(mask));
                break;
            }
            name_end += 16;
        }
    }
#endif
    while (name_end < n && !name_stops.stops[p[name_end]])
        name_end++;
    // No colon stands before name_end: the value's colon is looked for
    // from there on.
    int value_start = name_end;
    while (value_start < n && p[value_start] != ':')
        value_start++;
    while (value_start < n && p[value_start] == ':')
        value_start++;
    set_sip_header_parts(p, at, name_end, value_start > name_end, value_start, n, parts);
}

void split_sip_header(const str& line, str& name, str& value)
{
    // The parts are cut with assign_substr: a name and a value that view
    // the line's block already (those of the previous header of a message)
    // move their views instead of leaving the ring and joining it again.
    sip_header_parts parts;
    split_sip_header_at(line.bytes(), 0, line.length(), parts);
    if (!parts.has_name) {
        name.clear();
        value.clear();
        return;
    }
    assign_substr(name, line, parts.name_from, parts.name_to - parts.name_from);
    if (!parts.has_value)
        value.clear();
    else
        assign_substr(value, line, parts.value_from, parts.value_to - parts.value_from);
}

bool is_content_length_bytes(const unsigned char* p, int n)
{
    return is_length_name(p, n);
}

bool is_content_length_name(const str& name)
{
    // Every header name of every message is asked: most are neither length.
    const int n = name.length();
    if (n == 1)
        return name.equals_nocase("l");
    return n == 14 && name.equals_nocase("Content-Length");
}

bool read_sip_number_bytes(const unsigned char* p, int n, uint64_t max, uint64_t& value)
{
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        i++;
    const int digits_start = i;
    uint64_t v = 0;
    bool over = false;
    for (; i < n; i++) {
        // One comparison tells a digit: the bytes below '0' wrap above 9.
        const unsigned digit = unsigned(p[i]) - '0';
        if (digit > 9)
            break;
        // Once above max the value no longer matters: stop growing it so
        // that no number of digits can wrap it.
        if (!over) {
            v = v * 10 + digit;
            over = v > max;
        }
    }
    if (i == digits_start || over)
        return false;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        i++;
    if (i != n)
        return false;
    value = v;
    return true;
}

bool read_sip_number(const str& text, uint64_t max, uint64_t& value)
{
    return read_sip_number_bytes(text.bytes(), text.length(), max, value);
}

void sip_content_length::add(const str& value_text)
{
    add_bytes(value_text.bytes(), value_text.length());
}

void sip_content_length::add_bytes(const unsigned char* bytes, int n)
{
    uint64_t v = 0;
    const bool number = read_sip_number_bytes(bytes, n, 0xFFFFFFFFull, v);
    add_read(number, v);
}

void sip_content_length::add_read(bool number, uint64_t v)
{
    if (!number) {
        invalid = true;
    } else if (count > 0 && v != value) {
        invalid = true;
    } else {
        value = v;
    }
    count++;
}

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
    return frame_sip(buffer, &message);
}

frame_status frame_sip_status(const str& buffer)
{
    return frame_sip(buffer, nullptr);
}

str cut_sip_message(const str& buffer)
{
    str message;
    if (frame_sip_message(buffer, message) != frame_status::complete)
        return str();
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
