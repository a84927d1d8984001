#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/format.h"
#include "core/log.h"

// ---- string literals --------------------------------------------------

static int hex_digit_value(unsigned c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    return 0;
}

static uint32_t hex4(const unsigned char* p)
{
    return uint32_t(4096 * hex_digit_value(p[0]) + 256 * hex_digit_value(p[1]) +
                    16 * hex_digit_value(p[2]) + hex_digit_value(p[3]));
}

static void append_code_point(str& out, uint32_t code)
{
    char b[4];
    int n;
    if (code < 0x80) {
        b[0] = char(code);
        n = 1;
    } else if (code < 0x800) {
        b[0] = char(0xc0 | (code >> 6));
        b[1] = char(0x80 | (code & 0x3f));
        n = 2;
    } else if (code < 0x10000) {
        b[0] = char(0xe0 | (code >> 12));
        b[1] = char(0x80 | ((code >> 6) & 0x3f));
        b[2] = char(0x80 | (code & 0x3f));
        n = 3;
    } else {
        b[0] = char(0xf0 | (code >> 18));
        b[1] = char(0x80 | ((code >> 12) & 0x3f));
        b[2] = char(0x80 | ((code >> 6) & 0x3f));
        b[3] = char(0x80 | (code & 0x3f));
        n = 4;
    }
    out.append_bytes(b, n);
}

str json_unquote(const str& literal)
{
    int len = literal.length();
    if (len < 2 || literal.at(0) != literal.at(len - 1))
        return str();
    const unsigned char* p = literal.bytes() + 1;
    int m = len - 2;   // bytes between the quotes
    if (std::memchr(p, '\\', size_t(m)) == nullptr)
        return literal.substr(1, m);
    str out;
    out.reserve(m);
    int i = 0;
    while (i < m) {
        unsigned c = p[i];
        if (c != '\\') {
            out.append_char(char(c));
            i++;
            continue;
        }
        if (i + 1 >= m) {
            // A backslash with nothing after it inside the quotes: dropped.
            i++;
            continue;
        }
        unsigned e = p[i + 1];
        char simple = 0;
        bool is_simple = true;
        switch (e) {
        case 'b': simple = 0x08; break;
        case 'f': simple = 0x0c; break;
        case 'n': simple = 0x0a; break;
        case 'O': simple = 0x00; break;
        case 'r': simple = 0x0d; break;
        case 't': simple = 0x09; break;
        case 'v': simple = 0x0b; break;
        case '\'': simple = '\''; break;
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        default: is_simple = false; break;
        }
        if (is_simple) {
            out.append_char(simple);
            i += 2;
            continue;
        }
        if (e == 'x' && i + 3 < m) {
            out.append_char(char(16 * hex_digit_value(p[i + 2]) + hex_digit_value(p[i + 3])));
            i += 4;
            continue;
        }
        if (e >= '0' && e <= '9' && i + 3 < m) {
            int v = (int(e) - '0') * 64 + (int(p[i + 2]) - '0') * 8 + (int(p[i + 3]) - '0');
            out.append_char(char(v & 0xff));
            i += 4;
            continue;
        }
        if (e == 'u' && i + 5 < m) {
            uint32_t code = hex4(p + i + 2);
            i += 6;
            // A high surrogate followed by an escaped low surrogate is one
            // character beyond the 16-bit range.
            if (code >= 0xd800 && code <= 0xdbff && i + 5 < m && p[i] == '\\' && p[i + 1] == 'u') {
                uint32_t low = hex4(p + i + 2);
                if (low >= 0xdc00 && low <= 0xdfff) {
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    i += 6;
                }
            }
            append_code_point(out, code);
            continue;
        }
        // Any other escaped byte stands for itself.
        out.append_char(char(e));
        i += 2;
    }
    return out;
}

// ---- tokens --------------------------------------------------------------

namespace {

enum token_type { token_end, token_quoted, token_unquoted };

struct json_token {
    token_type type = token_end;
    int begin = 0;   // bytes of the token in the text
    int len = 0;
    str text;        // quoted tokens: the decoded string
};

struct json_parser {
    const str& source;
    const unsigned char* p;
    int n;
    int pos = 0;
    json_token current;
    bool have_current = false;
    int depth = 0;
    int max_depth = json_max_depth;
    int64_t values = 0;
    int64_t max_values = INT64_MAX;
    bool aborted = false;
    // Whatever made the document less than whole: a message, an array or
    // object the text ended in, a string literal without its closing quote,
    // a bound reached. The lenient reading goes on regardless; only the
    // whole reading (json_parse_whole) looks at it.
    const char* fault = nullptr;

    explicit json_parser(const str& s) : source(s), p(s.bytes()), n(s.length()) {}

    void note_fault(const char* what)
    {
        if (!fault)
            fault = what;
    }

    static bool number_char(unsigned c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E'; }

    // The next token from pos; token_end when the text is used up (or ends
    // inside a string literal, which drops the rest).
    json_token lex()
    {
        json_token t;
        while (pos < n) {
            unsigned c = p[pos];
            if (c == '"' || c == '\'') {
                int i = pos + 1;
                while (i < n && p[i] != c) {
                    if (p[i] == '\\')
                        i++;
                    i++;
                }
                if (i >= n) {
                    pos = n;
                    note_fault("a string without its closing quote");
                    return t;
                }
                t.type = token_quoted;
                t.begin = pos;
                t.len = i + 1 - pos;
                t.text = json_unquote(source.substr(pos, t.len));
                pos = i + 1;
                return t;
            }
            if ((c >= '0' && c <= '9') || c == '-') {
                int i = pos + 1;
                while (i < n && (number_char(p[i]) ||
                                 ((p[i] == '+' || p[i] == '-') && (p[i - 1] == 'e' || p[i - 1] == 'E'))))
                    i++;
                t.type = token_unquoted;
                t.begin = pos;
                t.len = i - pos;
                pos = i;
                return t;
            }
            int word = 0;
            if (n - pos >= 4 && std::memcmp(p + pos, "true", 4) == 0)
                word = 4;
            else if (n - pos >= 5 && std::memcmp(p + pos, "false", 5) == 0)
                word = 5;
            else if (n - pos >= 4 && std::memcmp(p + pos, "null", 4) == 0)
                word = 4;
            if (word) {
                t.type = token_unquoted;
                t.begin = pos;
                t.len = word;
                pos += word;
                return t;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                pos++;
                continue;
            }
            t.type = token_unquoted;
            t.begin = pos;
            t.len = 1;
            pos++;
            return t;
        }
        return t;
    }

    const json_token& peek()
    {
        if (!have_current) {
            current = lex();
            have_current = true;
        }
        return current;
    }

    void consume() { have_current = false; }

    bool is(const json_token& t, char c) const { return t.type == token_unquoted && t.len == 1 && p[t.begin] == unsigned(c); }
    bool is_word(const json_token& t, const char* w) const
    {
        size_t wl = std::strlen(w);
        return t.type == token_unquoted && size_t(t.len) == wl && std::memcmp(p + t.begin, w, wl) == 0;
    }

    str token_text(const json_token& t) const
    {
        return t.type == token_quoted ? t.text : source.substr(t.begin, t.len);
    }

    void complain(const char* templ, const json_token& t)
    {
        note_fault("a token out of place");
        if (is_log_enabled(fac_general, 5))
            log_add_message_global(fac_general, 5, 0, format(templ, format_arg_str(token_text(t))), str());
    }

    // A decimal number: an optional "-", digits with at most one ".", at
    // least one digit, then an optional exponent with at least one digit.
    bool read_number(const json_token& t, double& out) const
    {
        const unsigned char* q = p + t.begin;
        int len = t.len, i = 0, digits = 0, dots = 0;
        if (i < len && q[i] == '-')
            i++;
        for (; i < len && q[i] != 'e' && q[i] != 'E'; i++) {
            if (q[i] == '.')
                dots++;
            else if (q[i] >= '0' && q[i] <= '9')
                digits++;
            else
                return false;
        }
        if (digits == 0 || dots > 1)
            return false;
        if (i < len) {
            i++;
            if (i < len && (q[i] == '+' || q[i] == '-'))
                i++;
            int exp_digits = 0;
            for (; i < len; i++) {
                if (q[i] < '0' || q[i] > '9')
                    return false;
                exp_digits++;
            }
            if (exp_digits == 0)
                return false;
        }
        const char* first = reinterpret_cast<const char*>(q);
        auto r = std::from_chars(first, first + len, out);
        if (r.ec == std::errc() && r.ptr == first + len)
            return true;
        // Beyond the range of a double: what strtod makes of it (infinity or
        // zero). The text is short and known good.
        char buf[512];
        if (len >= int(sizeof buf)) {
            str copy = source.substr(t.begin, len) + nul_str;
            out = std::strtod(copy.data(), nullptr);
            return true;
        }
        std::memcpy(buf, first, size_t(len));
        buf[len] = 0;
        out = std::strtod(buf, nullptr);
        return true;
    }

    // One value from the front of the tokens. false when nothing was read
    // (the token is left for the caller).
    bool parse_value(json_value& v)
    {
        const json_token& t = peek();
        if (t.type == token_end)
            return false;
        if (++values > max_values) {
            note_fault("more values than the bound");
            aborted = true;
            return false;
        }
        if (t.type == token_quoted) {
            v.kind = json_string;
            v.text = std::move(current.text);
            consume();
            return true;
        }
        if (is_word(t, "true") || is_word(t, "false")) {
            v.kind = json_bool;
            v.flag = t.len == 4;
            consume();
            return true;
        }
        if (is_word(t, "null")) {
            consume();
            return true;
        }
        double number;
        if (read_number(t, number)) {
            v.kind = json_number;
            v.number = number;
            consume();
            return true;
        }
        if (is(t, '[') || is(t, '{')) {
            if (depth >= max_depth) {
                if (is_log_enabled(fac_general, 5))
                    log_add_message_global(fac_general, 5, 0,
                                           format("JSON: Nesting deeper than %d levels",
                                                  format_arg_int(max_depth)),
                                           str());
                note_fault("nesting deeper than the bound");
                aborted = true;
                return false;
            }
            bool array = is(t, '[');
            consume();
            depth++;
            if (array)
                parse_array(v);
            else
                parse_object(v);
            depth--;
            return true;
        }
        return false;
    }

    void parse_array(json_value& v)
    {
        v.kind = json_array;
        bool expect_value = true;
        while (!aborted) {
            const json_token& t = peek();
            if (t.type == token_end) {
                note_fault("an array the text ended in");
                return;
            }
            if (is(t, ']')) {
                consume();
                return;
            }
            if (expect_value) {
                json_value item;
                // At the depth bound the deepest value is not kept, but
                // everything read above it is.
                bool read = parse_value(item);
                if (read || !aborted)
                    v.items.push_back(std::move(item));
                if (aborted)
                    return;
                expect_value = false;
            } else if (is(t, ',')) {
                consume();
                expect_value = true;
            } else {
                complain("JSON: Expect comma but got %s", t);
                return;
            }
        }
    }

    void parse_object(json_value& v)
    {
        v.kind = json_object;
        int state = 0;
        str key;
        while (!aborted) {
            const json_token& t = peek();
            if (t.type == token_end) {
                note_fault("an object the text ended in");
                return;
            }
            switch (state) {
            case 0:
                if (is(t, '}')) {
                    consume();
                    return;
                }
                if (t.type != token_quoted) {
                    complain("JSON: Expect name but got %s", t);
                    return;
                }
                key = std::move(current.text);
                consume();
                state = 1;
                break;
            case 1:
                if (!is(t, ':')) {
                    complain("JSON: Expect colon but got %s", t);
                    return;
                }
                consume();
                state = 2;
                break;
            case 2: {
                json_value member;
                bool read = parse_value(member);
                if (read || !aborted)
                    v.members.insert_or_assign(key, std::move(member));
                if (aborted)
                    return;
                state = 3;
                break;
            }
            case 3:
                if (is(t, '}')) {
                    consume();
                    return;
                }
                if (!is(t, ',')) {
                    complain("JSON: Expect comma but got %s", t);
                    return;
                }
                consume();
                state = 0;
                break;
            default:
                PBX_LOG(fac_general, 0, "JSON: parser state %d out of range", format_arg_int(state));
                return;
            }
        }
    }
};

} // namespace

json_value::json_value(const str& json_text)
{
    json_parser parser(json_text);
    json_value v;
    parser.parse_value(v);
    *this = std::move(v);
}

const json_limits json_request_limits{64, 100000};

const char* json_parse_whole(const str& text, json_value& out, const json_limits& limits)
{
    json_parser parser(text);
    parser.max_depth = limits.max_depth < json_max_depth ? limits.max_depth : json_max_depth;
    parser.max_values = limits.max_values;
    json_value v;
    const bool read = parser.parse_value(v);
    if (!read)
        parser.note_fault(parser.peek().type == token_end ? "no value" : "no JSON value");
    else if (!parser.aborted && parser.peek().type != token_end)
        parser.note_fault("text after the value");
    if (parser.fault) {
        out = json_value();
        return parser.fault;
    }
    out = std::move(v);
    return nullptr;
}

json_value json_request_body(const str& body)
{
    json_value value;
    if (body.trim(whitespace_str).is_empty())
        return value;
    const char* fault = json_parse_whole(body, value, json_request_limits);
    if (!fault)
        return value;
    PBX_LOG(fac_general, 4, "JSON: a request body of %d bytes is no whole document (%s); read as {}",
            format_arg_int(body.length()), format_arg_cstr(fault));
    value = json_value();
    value.kind = json_object;
    return value;
}

// ---- writing --------------------------------------------------------------

static void append_number(str& out, double x)
{
    char buf[40];
    if (std::isnan(x)) {
        out.append_cstr("null");
        return;
    }
    if (std::isinf(x)) {
        // Read back as the same infinity by any JSON reader that reads it
        // at all.
        out.append_cstr(x > 0 ? "1e999" : "-1e999");
        return;
    }
    std::to_chars_result r;
    if (x == std::trunc(x) && std::fabs(x) < 9.2e18)
        r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(x));
    else
        r = std::to_chars(buf, buf + sizeof buf, x);
    out.append_bytes(buf, int(r.ptr - buf));
}

static void append_quoted(str& out, const str& text)
{
    out.append_char('"');
    out.append(json_escape_string(text));
    out.append_char('"');
}

static void write_value(str& out, const json_value& v)
{
    switch (v.kind) {
    case json_null:
        out.append_cstr("null");
        break;
    case json_number:
        append_number(out, v.number);
        break;
    case json_string:
        append_quoted(out, v.text);
        break;
    case json_bool:
        out.append_cstr(v.flag ? "true" : "false");
        break;
    case json_array: {
        out.append_char('[');
        bool first = true;
        for (const json_value& item : v.items) {
            if (!first)
                out.append_char(',');
            first = false;
            write_value(out, item);
        }
        out.append_char(']');
        break;
    }
    case json_object: {
        out.append_char('{');
        bool first = true;
        for (const auto& [key, member] : v.members) {
            if (!first)
                out.append_char(',');
            first = false;
            append_quoted(out, key);
            out.append_char(':');
            write_value(out, member);
        }
        out.append_char('}');
        break;
    }
    default:
        PBX_LOG(fac_general, 1, "JSON: value of kind %d written as null", format_arg_int(v.kind));
        out.append_cstr("null");
        break;
    }
}

str json_value_to_string(const json_value& value)
{
    str out;
    write_value(out, value);
    return out;
}

// ---- helpers ---------------------------------------------------------------

void json_set_string(json_value& value, const str& name, const str& text)
{
    if (value.kind != json_object)
        return;
    json_value& member = value.members[name];
    member.kind = json_string;
    member.text = text;
}

str escape_js_text(const str& text)
{
    str out;
    out.reserve(text.length() + text.length() / 8 + 8);
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = text.at(i);
        switch (c) {
        case '\n':
            out.append_cstr("\\n");
            break;
        case '\r':
            break;
        case '\'':
            out.append_cstr("\\'");
            break;
        case '\\':
            out.append_cstr("\\\\");
            break;
        case '<':
            out.append_cstr("\\x3c");
            break;
        case '>':
            out.append_cstr("\\x3e");
            break;
        case '&':
            out.append_cstr("\\x26");
            break;
        case 0xE2:
            // U+2028 and U+2029 (E2 80 A8, E2 80 A9) end a line in a script.
            if (i + 2 < text.length() && text.at(i + 1) == 0x80 && (text.at(i + 2) == 0xA8 || text.at(i + 2) == 0xA9)) {
                out.append_cstr(text.at(i + 2) == 0xA8 ? "\\u2028" : "\\u2029");
                i += 2;
                break;
            }
            out.append_char(static_cast<char>(c));
            break;
        default:
            out.append_char(static_cast<char>(c));
            break;
        }
    }
    return out;
}

str json_script_literal(const str& json_text)
{
    // A line feed written as "\n" is a line feed again for JSON.parse,
    // where it is white space between tokens.
    str out("JSON.parse('");
    out.append(escape_js_text(json_text));
    out.append_cstr("')");
    return out;
}

str escape_single_quotes(const str& text)
{
    if (!text.contains_char('\''))
        return text;
    str out;
    out.reserve(text.length() + 8);
    const unsigned char* p = text.bytes();
    for (int i = 0; i < text.length(); i++) {
        if (p[i] == '\'')
            out.append_char('\\');
        out.append_char(char(p[i]));
    }
    return out;
}

// ---- getters ----------------------------------------------------------------

static const json_value* find_member(const json_value& value, const str& name, int32_t kind)
{
    if (value.kind != json_object)
        return nullptr;
    auto it = value.members.find(name);
    if (it == value.members.end() || it->second.kind != kind)
        return nullptr;
    return &it->second;
}

static const json_value& shared_empty_object()
{
    static const json_value empty;
    return empty;
}

static const json_value& shared_empty_array()
{
    static const json_value empty;
    return empty;
}

str json_get_string(const json_value& value, const str& name)
{
    const json_value* m = find_member(value, name, json_string);
    return m ? m->text : str();
}

bool json_has_string(const json_value& value, const str& name)
{
    return find_member(value, name, json_string) != nullptr;
}

const json_value& json_get_object(const json_value& value, const str& name)
{
    const json_value* m = find_member(value, name, json_object);
    return m ? *m : shared_empty_object();
}

bool json_has_object(const json_value& value, const str& name)
{
    return find_member(value, name, json_object) != nullptr;
}

const json_value& json_get_array(const json_value& value, const str& name)
{
    const json_value* m = find_member(value, name, json_array);
    return m ? *m : shared_empty_array();
}

bool json_has_array(const json_value& value, const str& name)
{
    return find_member(value, name, json_array) != nullptr;
}

int32_t json_get_int(const json_value& value, const str& name)
{
    const json_value* m = find_member(value, name, json_number);
    if (!m || std::isnan(m->number))
        return 0;
    if (m->number >= 2147483647.0)
        return INT32_MAX;
    if (m->number <= -2147483648.0)
        return INT32_MIN;
    return int32_t(m->number);
}

int64_t json_get_int64(const json_value& value, const str& name)
{
    const json_value* m = find_member(value, name, json_number);
    if (!m || std::isnan(m->number))
        return 0;
    // 2^63 is the first double outside the range.
    if (m->number >= 9223372036854775808.0)
        return INT64_MAX;
    if (m->number <= -9223372036854775808.0)
        return INT64_MIN;
    return int64_t(m->number);
}

bool json_has_int(const json_value& value, const str& name)
{
    return find_member(value, name, json_number) != nullptr;
}

bool json_get_bool(const json_value& value, const str& name)
{
    const json_value* m = find_member(value, name, json_bool);
    return m ? m->flag : false;
}

bool json_has_bool(const json_value& value, const str& name)
{
    return find_member(value, name, json_bool) != nullptr;
}
