#include "web/csv_text.h"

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
