#pragma once
// The few vCard (RFC 6350, and the 3.0 form of RFC 2426) values that the
// address-book synchronisation keeps of a contact: the name's parts and the
// telephone numbers by kind. Lines are unfolded, property names and TYPE
// parameters read without case, group prefixes ("item1.TEL") dropped and
// the text escapes ("\,", "\;", "\n", "\\") decoded. Control half.
#include <vector>

#include "core/str.h"

// The most bytes of one card read; the rest of a longer card is not read.
constexpr int vcard_max_bytes = 65536;

struct vcard_contact {
    str first;    // N's given name, else FN's first word
    str last;     // N's family name, else the rest of FN
    str uid;
    // TEL values in their order: cell phones, and the others.
    std::vector<str> mobiles;
    std::vector<str> numbers;
};

// False for a text that holds no BEGIN:VCARD.
bool parse_vcard(const str& text, vcard_contact& out);
// A number as it is dialled: digits, "+", "*" and "#" of the text, a
// "tel:" scheme left out.
str dialable_number(const str& text);
