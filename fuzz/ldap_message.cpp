// Frames arbitrary bytes as LDAP messages the way the directory server
// does and reads each element as a search filter for the log text; checks
// that every value taken stays within the input and that escaping a DN
// value and removing the escapes gives the value back. Then feeds the bytes,
// piece by piece, to the server's request handler on a connection without
// a socket (its answers go nowhere).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "services/ldap/ber.h"
#include "services/ldap/ldap_search.h"
#include "services/ldap/ldap_server.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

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

    ctrl_run_mutex.lock("fuzz_ldap_message", 1);
    {
        tcp_connection c;
        c.kind = connection_ldap;
        const str bytes(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
        const int piece = size > 0 ? 1 + data[0] % 64 : 1;
        for (int at = 0; at < total && !c.close_after_response; at += piece) {
            c.input.append(bytes.substr(at, piece));
            ldap_handle_request(c);
            if (c.input.length() > total)
                abort();
        }
    }
    ctrl_run_mutex.unlock("fuzz_ldap_message", 2);
    return 0;
}
