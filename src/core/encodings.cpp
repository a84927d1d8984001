#include "core/encodings.h"

#include "core/codec.h"
#include "core/format.h"

namespace {

// A byte that is no hexadecimal digit counts as 32, as browsers' sloppy
// escapes have always been read here.
int hex_value(unsigned char c)
{
    const int value = hex_digit_value(c);
    return value < 0 ? 32 : value;
}

unsigned char byte_at(const str& text, int i)
{
    return static_cast<unsigned char>(text.data()[i]);
}

// The byte of "%" and the two bytes after position i.
char percent_byte(const str& text, int i)
{
    return char((16 * hex_value(byte_at(text, i + 1)) + hex_value(byte_at(text, i + 2))) & 0xFF);
}

} // namespace

str html_char_entity(unsigned char byte)
{
    return format("&#%d;", format_arg_int(byte));
}

str text_to_html(const str& text)
{
    str out;
    bool line_start = true;
    for (int i = 0; i < text.length(); i++) {
        const char c = text.data()[i];
        if (c == '\r' || c == '\n') {
            out.append("<br>\n");
            if (i + 1 < text.length() && (text.data()[i + 1] == '\r' || text.data()[i + 1] == '\n'))
                i++;
            line_start = true;
        } else if (c == ' ') {
            out.append(line_start ? str("&nbsp;") : str(" "));
        } else if (c == '<' || c == '>' || c == '&') {
            out.append(html_char_entity(static_cast<unsigned char>(c)));
            line_start = false;
        } else {
            out.append_char(c);
            line_start = false;
        }
    }
    return out;
}

str html_escape_attribute(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) {
        const char c = text.data()[i];
        if (c == '"' || c == '<' || c == '>' || c == '&' || c == '\'')
            out.append(html_char_entity(static_cast<unsigned char>(c)));
        else
            out.append_char(c);
    }
    return out;
}

str octal_escape(unsigned char byte)
{
    str out("\\");
    out.append_char(char('0' + ((byte >> 6) & 3)));
    out.append_char(char('0' + ((byte >> 3) & 7)));
    out.append_char(char('0' + (byte & 7)));
    return out;
}

str js_escape_octal(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = byte_at(text, i);
        if (c == '"' || c == '<' || c == '>' || c == '&' || c == '\'' || c < 0x20)
            out.append(octal_escape(c));
        else
            out.append_char(char(c));
    }
    return out;
}

str escape_quotes(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) {
        const char c = text.data()[i];
        if (c == '"' || c == '\\')
            out.append_char('\\');
        out.append_char(c);
    }
    return out;
}

void set_form_value(std::map<str, str>& params, const str& name, const str& value)
{
    const str key = name.to_lower();
    const str trimmed = value.trim(str(" \t\r\n"));
    if (key.length() >= 2 && key.substr_from(key.length() - 2).equals("[]")) {
        str& collected = params[key.left(key.length() - 2)];
        collected = format("%s %s", format_arg_str(collected), format_arg_str(trimmed));
        return;
    }
    params[key] = trimmed;
}

void parse_query_string(const str& text, std::map<str, str>& params)
{
    str name, value;
    for (int i = 0; i < text.length(); i++) {
        const char c = text.data()[i];
        if (c == '+') {
            value.append_char(' ');
        } else if (c == '&' || c == '?') {
            if (!name.is_empty())
                set_form_value(params, name, value);
            name.clear();
            value.clear();
        } else if (c == '=') {
            name = value;
            value.clear();
        } else if (c == '%' && i + 2 < text.length()) {
            value.append_char(percent_byte(text, i));
            i += 2;
        } else {
            value.append_char(c);
        }
    }
    if (!name.is_empty())
        set_form_value(params, name, value);
}

bool is_mobile_user_agent(const str& user_agent)
{
    for (int i = 0;; i++) {
        const str word = user_agent.word(i, str(" "));
        if (word.is_empty())
            return false;
        if (word.equals("Mobile") || word.equals("Android") || word.equals("iPhone"))
            return true;
    }
}
