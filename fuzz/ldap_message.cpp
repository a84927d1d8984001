// Frames arbitrary bytes as LDAP messages the way the directory server
// does and reads each element as a search filter for the log text; checks
// that every value taken stays within the input and that escaping a DN
// value and removing the escapes gives the value back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "services/ldap/ber.h"
#include "services/ldap/ldap_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    str buffer(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    const int total = buffer.length();
    unsigned char tag = 0;
    str value;
    while (ber_take(buffer, tag, value, 1 << 20) == ber_status::complete) {
        if (value.length() > total || buffer.length() >= total)
            abort();
        str inner = value;
        unsigned char inner_tag = 0;
        str element;
        while (ber_read_tlv(inner, inner_tag, element))
            ldap_filter_text(inner_tag, element);
        ldap_filter_text(tag, value);
        if (!(dn_unescape(dn_escape_value(value)) == value))
            abort();
    }
    return 0;
}
