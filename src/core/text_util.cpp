#include "core/text_util.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/random.h"
#include "core/ip_address.h"

#include <cstring>

// ---- split and join ----------------------------------------------------

str_vector str_words(const str& text, const str& separators)
{
    str_vector out;
    for (int i = 0;; i++) {
        str word = text.word(i, separators);
        if (word.is_empty())
            return out;
        out.push_back(std::move(word));
    }
}

str_vector str_split(const str& text, char separator)
{
    const unsigned char* p = text.bytes();
    int n = text.length();
    const unsigned char sep = static_cast<unsigned char>(separator);
    size_t count = 1;
    for (int i = 0; i < n; i++)
        if (p[i] == sep)
            count++;
    str_vector fields(count);
    size_t k = 0;
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i == n || p[i] == sep) {
            if (i > start)
                fields[k] = text.substr(start, i - start);
            k++;
            start = i + 1;
        }
    }
    return fields;
}

str_vector str_split_str(const str& text, const str& separator)
{
    int n = text.length();
    int m = separator.length();
    if (m == 0) {
        str_vector fields;
        fields.reserve(size_t(n));
        for (int i = 0; i < n; i++)
            fields.push_back(text.substr(i, 1));
        if (n == 0)
            fields.push_back(str());
        return fields;
    }
    const unsigned char* p = text.bytes();
    const unsigned char* s = separator.bytes();
    std::vector<int> hits;
    for (int i = 0; i + m <= n;) {
        if (p[i] == s[0] && std::memcmp(p + i, s, size_t(m)) == 0) {
            hits.push_back(i);
            i += m;
        } else {
            i++;
        }
    }
    str_vector fields(hits.size() + 1);
    int start = 0;
    for (size_t k = 0; k < hits.size(); k++) {
        fields[k] = text.substr(start, hits[k] - start);
        start = hits[k] + m;
    }
    fields[hits.size()] = text.substr_from(start);
    return fields;
}

// Calls add(field) for every non-empty field; runs of separators count as one.
template <typename add_fn>
static void each_field(const str& text, char separator, add_fn add)
{
    const unsigned char* p = text.bytes();
    int n = text.length();
    const unsigned char sep = static_cast<unsigned char>(separator);
    int i = 0;
    while (i < n) {
        while (i < n && p[i] == sep)
            i++;
        int start = i;
        while (i < n && p[i] != sep)
            i++;
        if (i > start)
            add(text.substr(start, i - start));
    }
}

str_list str_split_list(const str& text, char separator)
{
    str_list fields;
    each_field(text, separator, [&](const str& f) { fields.push_back(f); });
    return fields;
}

str_set str_split_set(const str& text, char separator)
{
    str_set fields;
    each_field(text, separator, [&](const str& f) { fields.insert(f); });
    return fields;
}

str str_join_with(const str_vector& fields, const str& separator)
{
    if (fields.empty())
        return str();
    if (fields.size() == 1)
        return fields[0];
    int64_t total = int64_t(separator.length()) * int64_t(fields.size() - 1);
    for (const str& f : fields)
        total += f.length();
    str out;
    out.reserve(int(total));
    for (size_t i = 0; i < fields.size(); i++) {
        if (i > 0)
            out.append(separator);
        out.append(fields[i]);
    }
    return out;
}

str str_join(const str_vector& fields, char separator)
{
    return str_join_with(fields, str(separator, 1));
}

template <typename container>
static str join_nonempty(const container& fields, char separator)
{
    str out;
    for (const str& f : fields) {
        if (!out.is_empty())
            out.append_char(separator);
        out.append(f);
    }
    return out;
}

str str_join_list(const str_list& fields, char separator)
{
    return join_nonempty(fields, separator);
}

str str_join_list_space(const str_list& fields)
{
    return join_nonempty(fields, ' ');
}

str str_join_set(const str_set& fields, char separator)
{
    return join_nonempty(fields, separator);
}

str str_join_set_space(const str_set& fields)
{
    return join_nonempty(fields, ' ');
}

bool str_list_contains(const str& text, const str& word, char separator)
{
    bool found = false;
    each_field(text, separator, [&](const str& f) {
        if (f == word)
            found = true;
    });
    return found;
}

// ---- random values -----------------------------------------------------

int random_int()
{
    return int(random_u32() >> 1);
}

uint32_t random_range(uint32_t low, uint32_t high)
{
    if (high <= low)
        return low;
    return low + random_below(high - low);
}

str random_id(int n)
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (n <= 0)
        return str();
    str out;
    out.reserve(n);
    for (int i = 0; i < n; i++)
        out.append_char(alphabet[random_below(36)]);
    return out;
}

str random_bytes(int n)
{
    if (n <= 0)
        return str();
    str out(char(0), n);
    random_fill(out.writable_data(), size_t(n));
    return out;
}

// ---- address lists -----------------------------------------------------

static bool masked_equal(const str& a, const str& b, int prefix)
{
    const unsigned char* x = a.bytes();
    const unsigned char* y = b.bytes();
    int full = prefix / 8;
    if (std::memcmp(x, y, size_t(full)) != 0)
        return false;
    int rest = prefix % 8;
    if (rest == 0)
        return true;
    unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (x[full] & mask) == (y[full] & mask);
}

int address_in_list(const str& address, const str& list)
{
    static const unsigned char loopback[4] = {127, 0, 0, 1};
    static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (const str& raw : str_split(list, ' ')) {
        if (raw.is_empty())
            continue;
        str entry = raw.to_lower();
        str address_text = entry.field(0, '/');
        str prefix_text = entry.field(1, '/');
        if (!prefix_text.is_empty() && !prefix_text.is_integer()) {
            // Read as a number the text would give /0 and admit everyone.
            if (is_log_enabled(fac_general, 2))
                log_add_message_global(fac_general, 2, 0,
                                       format("Access list entry %s has no valid prefix length, ignored",
                                              format_arg_str(raw)),
                                       str());
            continue;
        }
        // parse_ip reads any text as some address, an octet past 255 modulo
        // 256: "10.0.0.300" would admit 10.0.0.44. A word that is no
        // address literal matches nothing.
        if (!entry.equals("localhost") && !is_address_literal(address_text)) {
            if (is_log_enabled(fac_general, 2))
                log_add_message_global(fac_general, 2, 0,
                                       format("Access list entry %s is no address, ignored", format_arg_str(raw)),
                                       str());
            continue;
        }
        str entry_address = parse_ip(address_text);
        int bits = 8 * address.length();
        int prefix = prefix_text.to_int();
        if (entry_address.length() == address.length() && !prefix_text.is_empty() && prefix >= 0 &&
            prefix <= bits) {
            if (masked_equal(address, entry_address, prefix))
                return 1;
            continue;
        }
        // The local machine by either protocol: a poller on this host may
        // reach a listener of both families over IPv6.
        if (entry.equals("localhost") &&
            ((address.length() == 4 && std::memcmp(address.bytes(), loopback, 4) == 0) ||
             (address.length() == 16 && std::memcmp(address.bytes(), loopback6, 16) == 0)))
            return 1;
        if (entry_address == address)
            return 1;
    }
    return 0;
}

// ---- wrapping and folding ----------------------------------------------

static void append_blanks(str& out, int n)
{
    for (int i = 0; i < n; i++)
        out.append_char(' ');
}

str wrap_text(const str& text, int width)
{
    str out;
    str rest = text;
    while (!rest.is_empty()) {
        str line = rest.pop_line();
        int indent = 0;
        while (indent < line.length() && line.at(indent) == ' ')
            indent++;
        line = line.substr_from(indent);
        int hanging = indent;
        if (line.length() >= 2 && (line.at(0) == '-' || line.at(0) == 'o') && line.at(1) == ' ')
            hanging += 2;
        if (line.is_empty()) {
            out.append(crlf_str);
            continue;
        }
        bool first = true;
        while (!line.is_empty()) {
            int ind = first ? indent : hanging;
            first = false;
            append_blanks(out, ind);
            int pos = width - ind;
            while (pos > 0 && pos < line.length() && line.at(pos) != ' ')
                pos--;
            if (pos <= 0) {
                if (is_log_enabled(fac_general, 9))
                    log_add_message_global(fac_general, 9, 0,
                                           format("Warning: Line break for %s was not possible",
                                                  format_arg_str(line)),
                                           str());
                pos = line.find_char(' ');
                if (pos < 0)
                    pos = line.length();
            }
            out.append(line.left(pos).trim(whitespace_str));
            out.append(crlf_str);
            line = line.substr_from(pos).trim(whitespace_str);
        }
    }
    return out;
}

str fold_text(const str& text, int width)
{
    if (width <= 2)
        return text;
    str out;
    str rest = text;
    while (!rest.is_empty()) {
        if (rest.length() < width) {
            out.append(rest);
            break;
        }
        int p = width - 1;
        while (p >= 2 && rest.at(p) != ' ')
            p--;
        if (p >= 2) {
            out.append(rest.left(p));
            out.append(crlf_str);
            rest = space_str + rest.substr_from(p);
        } else {
            out.append(rest.left(width));
            out.append(crlf_str);
            rest = str(' ', 2) + rest.substr_from(width);
        }
    }
    return out;
}

// ---- small helpers -----------------------------------------------------

static bool is_hex_digit(unsigned c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int is_host_name(const str& text)
{
    int n = text.length();
    if (n >= 3 && text.at(0) == '[' && text.at(n - 1) == ']')
        return 0;
    int colons = 0;
    bool hex_only = true;
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        if (c == ':')
            colons++;
        else if (!is_hex_digit(c))
            hex_only = false;
    }
    if (hex_only && colons >= 2)
        return 0;
    for (int i = 0; i < 4; i++) {
        str w = text.word(i, dot_str);
        if (!w.is_integer())
            return 1;
        int v = w.to_int();
        if (v < 0 || v > 255)
            return 1;
    }
    if (!text.word(4, dot_str).is_empty())
        return 1;
    return 0;
}

str str_increment_number(const str& text)
{
    str out = text;
    for (int i = text.length() - 1; i >= 0; i--) {
        unsigned c = text.at(i);
        if (c == '9') {
            out.set_at(i, '0');
        } else if (c >= '0' && c < '9') {
            out.set_at(i, char(c + 1));
            return out;
        } else {
            return text;
        }
    }
    return str("1") + out;
}

int str_ms_to_seconds(const str& ms)
{
    return int((int64_t(ms.to_int()) + 500) / 1000);
}

str strip_uri_scheme(const str& text)
{
    str rest = text.field(1, ':');
    if (rest.is_empty())
        return text;
    return rest;
}

str uuid_from_bytes(str& bytes)
{
    str out;
    out.reserve(36);
    out.append(take_hex_group(bytes, 0xffff, 0));
    out.append(take_hex_group(bytes, 0xffff, 0));
    out.append_char('-');
    out.append(take_hex_group(bytes, 0xffff, 0));
    out.append_char('-');
    out.append(take_hex_group(bytes, 0x0fff, 0x4000));
    out.append_char('-');
    out.append(take_hex_group(bytes, 0x3fff, 0x8000));
    out.append_char('-');
    out.append(take_hex_group(bytes, 0xffff, 0));
    out.append(take_hex_group(bytes, 0xffff, 0));
    out.append(take_hex_group(bytes, 0xffff, 0));
    return out;
}

str utf8_to_html_entities(const str& text)
{
    const unsigned char* p = text.bytes();
    int n = text.length();
    str out;
    out.reserve(n);
    int i = 0;
    while (i < n) {
        unsigned b = p[i];
        int extra;
        uint32_t code;
        if ((b & 0xe0) == 0xc0) {
            extra = 1, code = b & 0x1f;
        } else if ((b & 0xf0) == 0xe0) {
            extra = 2, code = b & 0x0f;
        } else if ((b & 0xf8) == 0xf0) {
            extra = 3, code = b & 0x07;
        } else if ((b & 0xfc) == 0xf8) {
            extra = 4, code = b & 0x03;
        } else if ((b & 0xfe) == 0xfc) {
            extra = 5, code = b & 0x01;
        } else {
            out.append_char(char(b));
            i++;
            continue;
        }
        if (i + extra >= n) {
            // A sequence cut short by the end of the text has no code point.
            break;
        }
        if (extra == 1 && (p[i + 1] & 0xc0) != 0x80) {
            i += 2;
            continue;
        }
        for (int k = 1; k <= extra; k++)
            code = (code << 6) | (p[i + k] & 0x3f);
        out.append(format("&#%d;", format_arg_uint(code)));
        i += extra + 1;
    }
    return out;
}

int second_word_start(const unsigned char* b, int length)
{
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    int i = 0;
    while (i < length && blank(b[i]))
        i++;
    while (i < length && !blank(b[i]))
        i++;
    while (i < length && blank(b[i]))
        i++;
    return i;
}
