// Reads arbitrary bytes as a datagram on a media port without ICE and builds
// the Binding answer for an IPv4 and an IPv6 source, and the connectivity
// check an ICE port would send back; an answer must echo the transaction id
// and parse back whole, and nothing read may lie past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/call_port.h"
#include "media/port_stun.h"
#include "net/stun.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const str bytes(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    const ip_address sources[] = {ip_address(str("\x7f\x00\x00\x01", 4), 40000),
                                  ip_address(str("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16), 5004)};
    for (const ip_address& source : sources) {
        const str answer = stun_binding_answer(bytes, source);
        if (answer.is_empty())
            continue;
        const bool cookie = stun_has_magic_cookie(bytes);
        stun_message back(answer, cookie);
        if (!back.valid || back.type != stun_binding_success)
            abort();
        if (back.transaction_id != (cookie ? bytes.substr(8, 12) : bytes.substr(4, 16)))
            abort();
    }
    static call_port port;
    port.local_ice_ufrag = str("localfragment016");
    port.remote_ice_ufrag = str("remote");
    port.remote_ice_pwd = str("remotepasswordremote1234");
    stun_message peer_check(bytes, true);
    stun_message check(make_ice_check(port, peer_check), true);
    if (!check.valid || !check.check_integrity(port.remote_ice_pwd) || !check.check_fingerprint())
        abort();
    return 0;
}
