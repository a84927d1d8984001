#include "net/mail/email_address.h"

#include "core/format.h"

namespace {

const str& blanks()
{
    static const str set(" \t\r\n");
    return set;
}

// A user and a host, each a run of text between "@" separators (a run of
// "@" counts as one, leading ones are skipped); the host ends at a further
// "@", CR or LF.
bool has_user_and_host(const str& address)
{
    int at = 0;
    while (at < address.length() && address.at(at) == '@')
        at++;
    const int user_start = at;
    while (at < address.length() && address.at(at) != '@')
        at++;
    if (at == user_start)
        return false;
    const auto separates = [](unsigned char c) { return c == '@' || c == '\r' || c == '\n'; };
    while (at < address.length() && separates(address.at(at)))
        at++;
    const int host_start = at;
    while (at < address.length() && !separates(address.at(at)))
        at++;
    return at > host_start;
}

// Quoted names nest only through the rest after the closing quote, and each
// level strips at least the quotes or the brackets, so the depth is bounded
// by the text's length; the limit keeps a hostile text from deep recursion.
constexpr int max_depth = 16;

bool parse_at_depth(const str& entry, str& display, str& address, int depth)
{
    display = str();
    address = str();
    const str text = entry.trim(blanks());
    if (text.is_empty() || depth > max_depth)
        return false;
    if (text.at(0) == '"') {
        str name;
        for (int i = 1; i < text.length(); i++) {
            const unsigned char c = text.at(i);
            if (c == '\\' && i + 1 < text.length()) {
                name.append_char(char(text.at(++i)));
                continue;
            }
            if (c != '"') {
                name.append_char(char(c));
                continue;
            }
            str ignored;
            if (!parse_at_depth(text.substr_from(i + 1), ignored, address, depth + 1))
                return false;
            display = name;
            return true;
        }
        return false;
    }
    const unsigned char last = text.at(text.length() - 1);
    if (last == '>' || last == ']') {
        // The address is in the last pair of brackets when that pair holds
        // no other closing bracket: an address holds none, while a display
        // name may ("Smith <Sales>"), also in the normal form, which writes
        // the name unquoted before the address. Other texts are read from
        // the first opening bracket.
        const str opening(last == '>' ? "<" : "[");
        int open = text.rfind(opening);
        if (open >= 0 && text.substr(open + 1, text.length() - open - 2).find_char(char(last)) >= 0)
            open = text.find_char(opening.at(0));
        if (open >= 0) {
            str ignored;
            if (!parse_at_depth(text.substr(open + 1, text.length() - open - 2), ignored, address, depth + 1))
                return false;
            display = text.left(open).trim(blanks());
            return true;
        }
    }
    address = text;
    return has_user_and_host(address);
}

} // namespace

bool parse_email_address(const str& text, str& display, str& address)
{
    return parse_at_depth(text, display, address, 0);
}

str format_email_address(const str& display, const str& address)
{
    return format("%s<%s>", format_arg_str(display), format_arg_str(address));
}

str normalize_email_address(const str& text)
{
    str display, address;
    if (!parse_email_address(text, display, address))
        return str();
    return format_email_address(display, address);
}

bool is_email_address(const str& text)
{
    return text.find_char('@') > 0;
}
