#pragma once
// How a control-half port text travels in a command, and back.
//
// The control half names a leg's port by its number (the "id" of its "legs"
// row) or by its SIP Call-ID (the "cid"). A number goes under element 19, a
// Call-ID under element 240, so that a Call-ID made of digits never selects
// the port of that number (server/port_lookup.h).
#include <cstdint>

#include "core/str.h"
#include "media/port_lookup.h"
#include "core/tlv_message.h"
#include "system/bridge/srv_catalogue.h"

// The element for the port text: 19 for a decimal number, 240 otherwise.
inline int tlv_port_tag(const str& port_text)
{
    return port_text.is_integer() ? tlv_port_number : tlv_port_call_id;
}

inline str tlv_encode_port(const str& port_text)
{
    return tlv_encode(tlv_port_tag(port_text), port_text);
}

// The reference of one element 19 or 240.
inline port_reference port_reference_of(int tag, const str& value)
{
    port_reference ref;
    if (tag == tlv_port_call_id)
        ref.call_id = value;
    else
        ref.number = value;
    return ref;
}

// A destination element that carries either form in one text (2 and 139 of
// the media-path command): a decimal text is a number, anything else a
// Call-ID.
inline port_reference port_reference_of_text(const str& value)
{
    return port_reference_of(tlv_port_tag(value), value);
}

// A decimal element read as a 32-bit integer: blanks around it and one
// leading "-" allowed, digits only otherwise; false, with value untouched,
// for anything else or a number that does not fit.
inline bool parse_command_int(const str& text, int& value)
{
    const str digits = text.trim(str(" \t"));
    const bool negative = digits.at(0) == '-';
    const int begin = negative ? 1 : 0;
    if (digits.length() == begin || digits.length() - begin > 10)
        return false;
    int64_t n = 0;
    for (int i = begin; i < digits.length(); i++) {
        const unsigned char c = digits.at(i);
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (negative)
        n = -n;
    if (n < INT32_MIN || n > INT32_MAX)
        return false;
    value = int(n);
    return true;
}
