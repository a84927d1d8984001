#include "core/xml.h"

#include <cstring>

bool xml_is_space(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool xml_is_name_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == ':' || c == '_';
}

// --- entities -----------------------------------------------------------------

str xml_escape(const str& text)
{
    const unsigned char* p = text.bytes();
    int len = text.length();
    str out;
    int from = 0;
    for (int i = 0; i < len; i++) {
        const char* entity;
        int n;
        switch (p[i]) {
        case '\'': entity = "&apos;"; n = 6; break;
        case '"': entity = "&quot;"; n = 6; break;
        case '&': entity = "&amp;"; n = 5; break;
        case '<': entity = "&lt;"; n = 4; break;
        case '>': entity = "&gt;"; n = 4; break;
        default: continue;
        }
        if (i > from)
            out.append_bytes(reinterpret_cast<const char*>(p + from), i - from);
        out.append_bytes(entity, n);
        from = i + 1;
    }
    if (from == 0)
        return text;
    if (len > from)
        out.append_bytes(reinterpret_cast<const char*>(p + from), len - from);
    return out;
}

str xml_unescape(const str& text)
{
    if (text.find_char('&') < 0)
        return text;
    struct entity {
        const char* name;
        int length;
        char value;
    };
    static const entity entities[] = {
        {"apos;", 5, '\''}, {"quot;", 5, '"'}, {"amp;", 4, '&'},
        {"lt;", 3, '<'},    {"gt;", 3, '>'},   {"aquot;", 6, '"'},
    };
    const unsigned char* p = text.bytes();
    int len = text.length();
    str out;
    int from = 0;
    int i = 0;
    while (i < len) {
        if (p[i] != '&') {
            i++;
            continue;
        }
        const entity* hit = nullptr;
        for (const entity& e : entities) {
            if (len - (i + 1) >= e.length && std::memcmp(p + i + 1, e.name, e.length) == 0) {
                hit = &e;
                break;
            }
        }
        if (!hit) {
            i++;
            continue;
        }
        if (i > from)
            out.append_bytes(reinterpret_cast<const char*>(p + from), i - from);
        out.append_char(hit->value);
        i += 1 + hit->length;
        from = i;
    }
    if (len > from)
        out.append_bytes(reinterpret_cast<const char*>(p + from), len - from);
    return out;
}

str xml_unquote(const str& value)
{
    int len = value.length();
    if (len == 0)
        return value;
    unsigned char first = value.at(0);
    unsigned char last = value.at(len - 1);
    if ((first == '"' && last == '"') || (first == '\'' && last == '\'')) {
        str inner = value.substr(1, len - 2);
        if (inner.find_char('&') >= 0)
            return xml_unescape(inner);
        return inner;
    }
    return value;
}

str xml_quote_attribute(const str& value)
{
    // A raw '&' or '<' in an attribute value is not well-formed XML, a raw
    // '&' before an entity name would read back decoded, and a raw "/>",
    // "->" or "?>" would end the piece early for xml_take_element: escape
    // for those too, not only for a double quote.
    str out("\"");
    if (value.find_char('"') >= 0 || value.find_char('&') >= 0 || value.find_char('<') >= 0 ||
        value.find_char('>') >= 0)
        out.append(xml_escape(value));
    else
        out.append(value);
    out.append_char('"');
    return out;
}

// --- cutting pieces -----------------------------------------------------------

namespace {

// The end (one past the closing '>') of the first piece of text, or -1 when
// no piece ends before the text does.
int piece_end(const str& text)
{
    const unsigned char* p = text.bytes();
    int len = text.length();
    int64_t depth = 0;
    unsigned char prev = 0;
    for (int i = 0; i < len; i++) {
        unsigned char c = p[i];
        if (prev == '<') {
            if (c == '/')
                depth--;
            else
                depth++;
        }
        if (c == '>') {
            if (prev == '/' || prev == '?' || prev == '-') {
                depth--;
                if (depth == 0)
                    return i + 1;
            } else if (depth == 0) {
                return i + 1;
            }
        }
        prev = c;
    }
    return -1;
}

// The deepest nesting the piece cutter sees in text: for well-formed XML the
// element nesting depth (a DOCTYPE counts one more); unclosed tags raise it.
int64_t nesting_depth(const str& text)
{
    const unsigned char* p = text.bytes();
    int len = text.length();
    int64_t depth = 0;
    int64_t deepest = 0;
    unsigned char prev = 0;
    for (int i = 0; i < len; i++) {
        unsigned char c = p[i];
        if (prev == '<') {
            if (c == '/') {
                depth--;
            } else {
                depth++;
                if (depth > deepest)
                    deepest = depth;
            }
        }
        if (c == '>' && (prev == '/' || prev == '?' || prev == '-'))
            depth--;
        prev = c;
    }
    return deepest;
}

} // namespace

str xml_take_element(str& text)
{
    int end = piece_end(text);
    if (end < 0) {
        str all = text;
        text.clear();
        return all;
    }
    str piece = text.left(end);
    text = text.substr_from(end);
    return piece;
}

str xml_take_complete_element(str& text)
{
    int end = piece_end(text);
    if (end < 0)
        return str();
    str piece = text.left(end);
    text = text.substr_from(end);
    return piece;
}

str xml_take_matching_element(str& text)
{
    const unsigned char* p = text.bytes();
    int len = text.length();
    // The opening tag: [open_from, open_to) once started.
    int open_from = -1, open_to = -1;
    bool open_done = false;
    // The closing text is '<' followed by [close_from, close_to).
    bool closing = false;
    int close_from = 0, close_to = 0;
    for (int i = 0; i < len; i++) {
        unsigned char c = p[i];
        if (open_from < 0) {
            if (c == '<') {
                open_from = i;
                open_to = i + 1;
            }
        } else if (!open_done) {
            open_to = i + 1;
            if (c == '>')
                open_done = true;
        }

        bool closing_now = false;
        if (c == '/' && i > 0 && p[i - 1] == '<') {
            closing = true;
            closing_now = true;
            close_from = close_to = i + 1;
        } else if (closing) {
            close_to = i + 1;
            closing_now = true;
            if (c == '>')
                closing = false;
        }

        int open_len = open_from < 0 ? 0 : open_to - open_from;
        int close_len = closing_now ? 1 + close_to - close_from : 0;
        bool equal = open_len == close_len;
        if (equal && open_len > 0)
            equal = p[open_from] == '<' &&
                    std::memcmp(p + open_from + 1, p + close_from, open_len - 1) == 0;
        if (equal) {
            str piece = text.left(i + 1);
            text = text.substr_from(i + 1);
            return piece;
        }
    }
    text.clear();
    return str();
}

// --- the element ------------------------------------------------------------------

xml_element::xml_element(bool breaks) : line_breaks(breaks) {}

xml_element::xml_element(const str& n, const str& value) : name(n), text(xml_escape(value)) {}

xml_element::xml_element(const str& xml, bool skip)
{
    if (!skip) {
        parse(xml.trim(whitespace_str));
        return;
    }
    // A document: refuse one nested past what any reader descends into.
    if (nesting_depth(xml) > xml_max_depth)
        return;
    str rest = xml;
    while (!rest.is_empty()) {
        parse(xml_take_element(rest));
        if (!name.is_empty())
            break;
        rest = rest.trim(whitespace_str);
    }
}

void xml_element::parse(const str& piece)
{
    const unsigned char* p = piece.bytes();
    int len = piece.length();
    int i = 0;
    while (i < len && xml_is_space(p[i]))
        i++;
    if (i >= len || p[i] != '<')
        return;
    i++;
    while (i < len && xml_is_space(p[i]))
        i++;
    if (i < len && (p[i] == '?' || p[i] == '!'))
        return;
    int name_from = i;
    while (i < len && xml_is_name_char(p[i]))
        i++;
    name = piece.substr(name_from, i - name_from);
    while (i < len && xml_is_space(p[i]))
        i++;

    bool quoted = false;
    int attribute_from = i;
    int tag_end = len;
    for (; i < len; i++) {
        unsigned char c = p[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (c == '/' || c == '>' || xml_is_space(c)) {
            str attribute = piece.substr(attribute_from, i - attribute_from).trim(whitespace_str);
            if (!attribute.is_empty())
                attributes.push_back(attribute);
            attribute_from = i + 1;
            if (c == '/') {
                tag_end = i + 2 < len ? i + 2 : len;
                break;
            }
            if (c == '>') {
                tag_end = i + 1;
                break;
            }
        }
    }

    // The inner text runs to the last '<' of the piece.
    for (int j = len - 1; j >= tag_end; j--) {
        if (p[j] == '<') {
            text = piece.substr(tag_end, j - tag_end);
            break;
        }
    }
}

str xml_element::get_value() const
{
    return xml_unescape(text);
}

str xml_element::get_attribute(const str& attribute_name) const
{
    for (const str& attribute : attributes) {
        if (!(attribute.field(0, '=') == attribute_name))
            continue;
        int eq = attribute.find_char('=');
        if (eq < 0)
            return str();
        int from = eq;
        while (from < attribute.length() && attribute.at(from) == '=')
            from++;
        return xml_unquote(attribute.substr_from(from));
    }
    return str();
}

void xml_element::add_attribute(const str& attribute_name, const str& value)
{
    str a = attribute_name;
    a.append_char('=');
    a.append(xml_quote_attribute(value));
    attributes.push_back(a);
}

void xml_element::add_text(const str& value)
{
    text.append(xml_escape(value));
    has_children = false;
}

void xml_element::add_child(const xml_element& child)
{
    str serialised = child.to_string(false);
    if (!line_breaks) {
        text.append(serialised);
    } else {
        while (!serialised.is_empty()) {
            str line = serialised.pop_line();
            text.append_bytes("\r\n  ", 4);
            text.append(line);
        }
    }
    has_children = true;
}

str xml_element::to_string(bool with_declaration) const
{
    str out;
    if (name.is_empty())
        return out;
    if (with_declaration)
        out.append_cstr("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
    out.append_char('<');
    out.append(name);
    for (const str& attribute : attributes) {
        out.append_char(' ');
        out.append(attribute);
    }
    if (text.is_empty()) {
        out.append_bytes("/>", 2);
        return out;
    }
    out.append_char('>');
    out.append(text);
    if (line_breaks && has_children)
        out.append_bytes("\r\n", 2);
    out.append_bytes("</", 2);
    out.append(name);
    out.append_char('>');
    return out;
}

// --- reading named children -------------------------------------------------------

namespace {

struct child_wanted {
    const str* name;
    str* out;
};

void read_children(const xml_element& e, const child_wanted* wanted, int count, bool decode)
{
    str rest = e.text;
    while (!rest.is_empty()) {
        xml_element child(xml_take_element(rest), false);
        if (child.name.is_empty())
            continue;
        for (int i = 0; i < count; i++) {
            if (child.name == *wanted[i].name) {
                *wanted[i].out = decode ? child.get_value() : child.text;
                break;
            }
        }
    }
}

} // namespace

void xml_child_values(const xml_element& e, const str& n1, str& v1)
{
    const child_wanted w[] = {{&n1, &v1}};
    read_children(e, w, 1, true);
}

void xml_child_values(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2)
{
    const child_wanted w[] = {{&n1, &v1}, {&n2, &v2}};
    read_children(e, w, 2, true);
}

void xml_child_values(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                      const str& n3, str& v3)
{
    const child_wanted w[] = {{&n1, &v1}, {&n2, &v2}, {&n3, &v3}};
    read_children(e, w, 3, true);
}

void xml_child_values(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                      const str& n3, str& v3, const str& n4, str& v4)
{
    const child_wanted w[] = {{&n1, &v1}, {&n2, &v2}, {&n3, &v3}, {&n4, &v4}};
    read_children(e, w, 4, true);
}

void xml_child_values(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                      const str& n3, str& v3, const str& n4, str& v4, const str& n5, str& v5)
{
    const child_wanted w[] = {{&n1, &v1}, {&n2, &v2}, {&n3, &v3}, {&n4, &v4}, {&n5, &v5}};
    read_children(e, w, 5, true);
}

void xml_child_texts(const xml_element& e, const str& n1, str& v1)
{
    const child_wanted w[] = {{&n1, &v1}};
    read_children(e, w, 1, false);
}

void xml_child_texts(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2)
{
    const child_wanted w[] = {{&n1, &v1}, {&n2, &v2}};
    read_children(e, w, 2, false);
}

void xml_child_texts(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                     const str& n3, str& v3)
{
    const child_wanted w[] = {{&n1, &v1}, {&n2, &v2}, {&n3, &v3}};
    read_children(e, w, 3, false);
}

void xml_child_texts(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                     const str& n3, str& v3, const str& n4, str& v4)
{
    const child_wanted w[] = {{&n1, &v1}, {&n2, &v2}, {&n3, &v3}, {&n4, &v4}};
    read_children(e, w, 4, false);
}

void xml_child_texts(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                     const str& n3, str& v3, const str& n4, str& v4, const str& n5, str& v5)
{
    const child_wanted w[] = {{&n1, &v1}, {&n2, &v2}, {&n3, &v3}, {&n4, &v4}, {&n5, &v5}};
    read_children(e, w, 5, false);
}
