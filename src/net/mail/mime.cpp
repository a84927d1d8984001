#include "net/mail/mime.h"

#include "core/random.h"

bool header_needs_encoding(const str& value)
{
    for (int i = 0; i < value.length(); i++) {
        const unsigned char c = value.at(i);
        if (c < 0x20 || c > 0x7E)
            return true;
        if (c == '=' && value.at(i + 1) == '?' && i + 1 < value.length())
            return true;
    }
    return false;
}

namespace {

// An encoded word may not pass column 76 (RFC 2047 2); a new word starts
// once the line has reached 67 so that "=XX?=" still fits.
constexpr int encoded_line_limit = 66;
constexpr int plain_line_limit = 71;

// Letters, digits and "!*+-/": what an encoded word in a phrase (a display
// name) may hold unescaped (RFC 2047 5 (3)).
bool is_phrase_plain(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '!' || c == '*' ||
           c == '+' || c == '-' || c == '/';
}

// Appends value as Q-encoded UTF-8 words, the first opened here; column
// is the line's column once "=?UTF-8?Q?" stands there. A blank is "_"; a
// control byte, a byte past ASCII, "?", "=" and "_" are escaped, and in a
// phrase every byte that is_phrase_plain does not take. A new word on a new
// line starts once the line has passed fold_after, or before a character
// would take it past column 74 (RFC 2047 2: a word ends by column 76); a
// word holds whole characters, so a UTF-8 sequence is never split (RFC
// 2047 5).
void append_encoded_words(str& line, const str& value, int column, bool phrase, int fold_after)
{
    static const char hex[] = "0123456789ABCDEF";
    line.append(str("=?UTF-8?Q?"));
    bool word_empty = true;
    for (int i = 0; i < value.length(); i++) {
        const unsigned char lead = value.at(i);
        int sequence = 1;
        if (lead >= 0xC0)
            while (i + sequence < value.length() && (value.at(i + sequence) & 0xC0) == 0x80 && sequence < 4)
                sequence++;
        const bool continuation = lead >= 0x80 && lead < 0xC0 && i > 0 && value.at(i - 1) >= 0x80;
        if (!continuation && !word_empty && (column > fold_after || column + 3 * sequence > 74)) {
            line.append(str("?=\r\n =?UTF-8?Q?"));
            column = 11;
        }
        word_empty = false;
        const unsigned char c = value.at(i);
        if (c == ' ') {
            line.append_char('_');
            column += 1;
        } else if (c <= 0x20 || c >= 0x7F || c == '?' || c == '=' || c == '_' || (phrase && !is_phrase_plain(c))) {
            line.append_char('=');
            line.append_char(hex[c >> 4]);
            line.append_char(hex[c & 15]);
            column += 3;
        } else {
            line.append_char(char(c));
            column += 1;
        }
    }
    line.append(str("?="));
}

bool is_address_header(const str& name)
{
    const str lower = name.to_lower();
    for (const char* known : {"from", "to", "cc", "bcc", "reply-to", "sender"})
        if (lower.equals(known))
            return true;
    return false;
}

// The characters that a display name may not hold unquoted (RFC 5322 3.2.3).
bool is_address_special(unsigned char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == ':' || c == ';' ||
           c == '@' || c == '\\' || c == ',' || c == '"';
}

} // namespace

str encode_header_line(const str& name, const str& value)
{
    str line = name;
    line.append_char(':');
    if (!header_needs_encoding(value) && name.length() + 1 + value.length() <= plain_line_limit) {
        line.append(value);
        return line;
    }
    // The blank after the colon is not counted.
    line.append_char(' ');
    append_encoded_words(line, value, name.length() + 11, false, encoded_line_limit);
    return line;
}

str encode_address_header_line(const str& name, const str& value)
{
    // The address is in the last angle brackets (a display name may hold
    // some too) when they hold no other ">".
    int open = value.rfind(str("<"));
    if (open >= 0 && value.substr(open + 1, value.length() - open - 2).find_char('>') >= 0)
        open = value.find_char('<');
    if (!is_address_header(name) || open <= 0 || value.length() < 2 || value.at(value.length() - 1) != '>')
        return encode_header_line(name, value);
    const str display = value.left(open).trim(str(" \t"));
    const str address = value.substr_from(open);
    // The address itself must be one that a plain header may carry.
    if (display.is_empty() || header_needs_encoding(address) || address.substr_from(1).find_char('<') >= 0)
        return encode_header_line(name, value);
    str line = name;
    line.append_char(':');
    if (header_needs_encoding(display)) {
        line.append_char(' ');
        // Words that end early leave room on their last line for the address.
        append_encoded_words(line, display, name.length() + 12, true, encoded_line_limit - 9);
        line.append_char(' ');
        line.append(address);
        return line;
    }
    // A name quoted already is written as it came.
    const bool quoted = display.length() >= 2 && display.at(0) == '"' && display.at(display.length() - 1) == '"';
    bool special = false;
    for (int i = 0; i < display.length() && !special && !quoted; i++)
        special = is_address_special(display.at(i));
    // Plain also when long: an address inside an encoded word is none.
    if (!special) {
        line.append(value);
        return line;
    }
    line.append_char('"');
    for (int i = 0; i < display.length(); i++) {
        const char c = char(display.at(i));
        if (c == '"' || c == '\\')
            line.append_char('\\');
        line.append_char(c);
    }
    line.append_char('"');
    line.append(address);
    return line;
}

void mime_add_header(str& body, const str& name, const str& value)
{
    body.append(name);
    body.append(str(": "));
    body.append(value);
    body.append(str("\r\n"));
}

void mime_add_part(str& body, const str& type, const str& content, bool line_mode)
{
    body.append(str("Content-Type: "));
    body.append(type);
    body.append(str("\r\n\r\n"));
    if (line_mode) {
        str rest = content;
        while (!rest.is_empty()) {
            const str line = rest.pop_line();
            if (line.at(0) == '.' && !line.is_empty())
                body.append_char('.');
            body.append(line);
            body.append(str("\r\n"));
        }
    } else {
        body.append(content);
    }
    body.append(str("\r\n"));
}

void mime_add_boundary(str& body, const str& boundary)
{
    body.append(str("--"));
    body.append(boundary);
    body.append(str("\r\n"));
}

void mime_add_final_boundary(str& body, const str& boundary)
{
    body.append(str("--"));
    body.append(boundary);
    body.append(str("--\r\n"));
}

str mime_new_boundary()
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    str out("b-");
    for (int i = 0; i < 26; i++)
        out.append_char(alphabet[random_below(36)]);
    return out;
}

std::vector<str> mime_split_parts(const str& body, const str& boundary)
{
    std::vector<str> parts;
    str delimiter("--");
    delimiter.append(boundary);
    str rest = body;
    while (!rest.is_empty()) {
        const int at = rest.find(delimiter);
        if (at < 0)
            break;
        if (at > 0)
            parts.push_back(rest.left(at));
        rest = rest.substr_from(at + delimiter.length());
        const str next = rest.left(2);
        if (next == "--")
            break;
        if (next == "\r\n")
            rest = rest.substr_from(2);
    }
    return parts;
}
