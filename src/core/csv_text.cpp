#include "core/csv_text.h"

str csv_quote_field(const str& field, char separator)
{
    bool quote = false;
    for (int i = 0; i < field.length() && !quote; i++) {
        const unsigned char c = field.at(i);
        quote = c == static_cast<unsigned char>(separator) || c == '"' || c == '\r' || c == '\n';
    }
    if (!quote)
        return field;
    str out;
    out.reserve(field.length() + 2);
    out.append_char('"');
    for (int i = 0; i < field.length(); i++) {
        const char c = static_cast<char>(field.at(i));
        if (c == '"')
            out.append_char('"');
        out.append_char(c);
    }
    out.append_char('"');
    return out;
}

namespace {

bool is_separator_byte(unsigned char c)
{
    return c == '\t' || c == ',' || c == ';';
}

// The length of the byte order mark that opens the bytes, 0 when none does.
int bom_length(const unsigned char* b, int n)
{
    return n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
}

} // namespace

char csv_detect_separator(const str& text)
{
    const int bom = bom_length(text.bytes(), text.length());
    const unsigned char* b = text.bytes() + bom;
    const int n = text.length() - bom;
    if (n == 0 || b[0] != '"') {
        for (int i = 0; i < n; i++) {
            if (b[i] == '\n')
                return ';';
            if (is_separator_byte(b[i]))
                return char(b[i]);
        }
        return ';';
    }
    for (int i = 2; i < n; i++) {
        if (b[i] == '\n')
            return ';';
        if (b[i - 1] == '"' && b[i - 2] != '\\')
            return is_separator_byte(b[i]) ? char(b[i]) : ';';
    }
    return ';';
}

str csv_next_line(str& text, char)
{
    if (const int bom = bom_length(text.bytes(), text.length()); bom > 0)
        text = text.substr_from(bom);
    const unsigned char* b = text.bytes();
    const int n = text.length();
    const str ends("\r\n");
    bool quoted = false;
    for (int i = 0; i < n; i++) {
        if (b[i] == '"') {
            if (i + 1 < n && b[i + 1] == '"')
                i++;
            else
                quoted = !quoted;
        } else if (b[i] == '\n' && !quoted) {
            const str line = text.left(i).trim(ends);
            text = text.substr_from(i + 1);
            return line;
        }
    }
    const str line = text.trim(ends);
    text = str();
    return line;
}

str csv_next_field(str& line, char separator)
{
    const unsigned char* b = line.bytes();
    const int n = line.length();
    if (n == 0)
        return str();
    if (b[0] == '"') {
        str field;
        for (int i = 1; i < n; i++) {
            if (b[i] != '"') {
                field.append_char(char(b[i]));
                continue;
            }
            if (i + 1 < n && b[i + 1] == '"') {
                field.append_char('"');
                i++;
                continue;
            }
            for (int j = i + 1; j < n; j++) {
                if (b[j] == static_cast<unsigned char>(separator)) {
                    line = line.substr_from(j + 1);
                    return field;
                }
            }
            line = str();
            return field;
        }
        line = str();
        return field;
    }
    const int at = line.find_char(separator);
    if (at < 0) {
        const str field = line;
        line = str();
        return field;
    }
    const str field = line.left(at);
    line = line.substr_from(at + 1);
    return field;
}
