#include "services/email_address.h"

namespace {

const str& blanks()
{
    static const str set(" \t\r\n");
    return set;
}

} // namespace

bool parse_email_address(const str& entry, str& display, str& address)
{
    const str text = entry.trim(blanks());
    display = str();
    address = text;
    const int open = text.find_char('<');
    if (open >= 0) {
        const str rest = text.substr_from(open + 1);
        const int close = rest.find_char('>');
        if (close < 0)
            return false;
        display = text.substr(0, open).trim(blanks()).trim_char('"');
        address = rest.substr(0, close).trim(blanks());
    } else if (text.length() > 0 && text.at(0) == '[') {
        const int close = text.find_char(']');
        if (close < 0)
            return false;
        address = text.substr(1, close - 1).trim(blanks());
    }
    const int at = address.find_char('@');
    return at > 0 && at + 1 < address.length();
}
