#pragma once
// E-mail addresses as people write them: bare ("a@b.example"), in angle
// brackets after a display name ("Ann <a@b.example>", the name maybe quoted
// with backslash escapes), in angle brackets alone, or in square brackets
// (taken exactly like angle brackets). Pure functions.
#include "core/str.h"
#include "core/text_util.h"

// Empties both outputs, then fills them from the text. True when an address
// with a user and a host part was found; on false the outputs hold what the
// parse reached and must not be used.
bool parse_email_address(const str& text, str& display, str& address);
// "%s<%s>": the display name directly before the address in angle brackets,
// unquoted; the address in angle brackets alone for an empty name.
str format_email_address(const str& display, const str& address);
// The address parsed and written again by format_email_address; empty when
// it is no valid address.
str normalize_email_address(const str& text);
// Holds "@" after its first character.
bool is_email_address(const str& text);
// Each recipient of a list of addresses separated by ";", trimmed and
// written as format_email_address does; an entry that is no address is
// skipped.
template <typename Action>
void for_each_recipient(const str& addresses, Action action)
{
    for (const str& field : str_split(addresses, ';')) {
        const str trimmed = field.trim(str(" \t\r\n"));
        if (trimmed.is_empty())
            continue;
        str display, address;
        if (parse_email_address(trimmed, display, address))
            action(format_email_address(display, address));
    }
}
