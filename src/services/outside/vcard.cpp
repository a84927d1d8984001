// vCard reading; see vcard.h.
#include "services/outside/vcard.h"

namespace {

// RFC 6350 3.4: a property's text value with its escapes decoded; the
// separators of a structured value are split by the caller first.
str unescape_text(const str& value)
{
    str out;
    for (int i = 0; i < value.length(); i++) {
        const char c = char(value.at(i));
        if (c == '\\' && i + 1 < value.length()) {
            const char next = char(value.at(++i));
            out.append_char(next == 'n' || next == 'N' ? '\n' : next);
        } else {
            out.append_char(c);
        }
    }
    return out;
}

// Splits a structured value at unescaped semicolons.
std::vector<str> split_components(const str& value)
{
    std::vector<str> parts;
    int start = 0;
    for (int i = 0; i <= value.length(); i++) {
        if (i < value.length() && value.at(i) == '\\') {
            i++;
            continue;
        }
        if (i == value.length() || value.at(i) == ';') {
            parts.push_back(unescape_text(value.substr(start, i - start)).trim(whitespace_str));
            start = i + 1;
        }
    }
    return parts;
}

// RFC 6350 3.2: a line break followed by a blank or a tab continues the
// line before it.
std::vector<str> unfolded_lines(const str& text)
{
    std::vector<str> lines;
    str current;
    const int n = text.length() < vcard_max_bytes ? text.length() : vcard_max_bytes;
    for (int i = 0; i < n; i++) {
        const char c = char(text.at(i));
        if (c == '\r')
            continue;
        if (c == '\n') {
            const char next = char(text.at(i + 1));
            if (i + 1 < n && (next == ' ' || next == '\t')) {
                i++;
                continue;
            }
            lines.push_back(current);
            current.clear();
            continue;
        }
        current.append_char(c);
    }
    if (!current.is_empty())
        lines.push_back(current);
    return lines;
}

bool is_cell(const str& parameters)
{
    const str lower = parameters.to_lower();
    return lower.find(str("cell")) >= 0 || lower.find(str("mobile")) >= 0;
}

}  // namespace

str dialable_number(const str& text)
{
    str value = text.trim(whitespace_str);
    if (value.left(4).to_lower() == "tel:")
        value = value.substr_from(4);
    str out;
    for (int i = 0; i < value.length(); i++) {
        const char c = char(value.at(i));
        if (c == ';')
            break;
        if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c == '+' && out.is_empty()))
            out.append_char(c);
    }
    return out;
}

bool parse_vcard(const str& text, vcard_contact& out)
{
    out = vcard_contact();
    bool in_card = false;
    bool seen = false;
    str formatted;
    for (const str& line : unfolded_lines(text)) {
        const int colon = line.find_char(':');
        if (colon <= 0)
            continue;
        str name_part = line.left(colon);
        const str value = line.substr_from(colon + 1);
        str parameters;
        const int semicolon = name_part.find_char(';');
        if (semicolon >= 0) {
            parameters = name_part.substr_from(semicolon + 1);
            name_part = name_part.left(semicolon);
        }
        const int dot = name_part.find_char('.');
        const str name = (dot >= 0 ? name_part.substr_from(dot + 1) : name_part).trim(whitespace_str).to_upper();
        if (name == "BEGIN" && value.trim(whitespace_str).to_upper() == "VCARD") {
            if (seen)
                break;  // one card is read
            in_card = seen = true;
            continue;
        }
        if (!in_card)
            continue;
        if (name == "END")
            break;
        if (name == "N") {
            const std::vector<str> parts = split_components(value);
            out.last = parts.size() > 0 ? parts[0] : str();
            out.first = parts.size() > 1 ? parts[1] : str();
        } else if (name == "FN") {
            formatted = unescape_text(value).trim(whitespace_str);
        } else if (name == "UID") {
            out.uid = unescape_text(value).trim(whitespace_str);
        } else if (name == "TEL") {
            const str number = unescape_text(value).trim(whitespace_str);
            if (number.is_empty())
                continue;
            (is_cell(parameters) ? out.mobiles : out.numbers).push_back(number);
        }
    }
    if (out.first.is_empty() && out.last.is_empty() && !formatted.is_empty()) {
        const int blank = formatted.find_char(' ');
        out.first = blank < 0 ? formatted : formatted.left(blank);
        out.last = blank < 0 ? str() : formatted.substr_from(blank + 1).trim(whitespace_str);
    }
    return seen;
}
