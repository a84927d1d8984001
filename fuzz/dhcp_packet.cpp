// Reads arbitrary bytes as a datagram of the DHCP monitor port and as the
// stream of a tunnel connection, checking that what is taken stays inside
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/ntp_server.h"
#include "net/tunnel_client.h"
#include "system/discovered_phones.h"
#include "app/ntp_server.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    str bytes(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    dhcp_handle_packet(bytes);
    for (auto& [mac, lease] : mac_leases)
        if (mac.length() > 16 || lease.ip.length() != 4)
            abort();
    while (!mac_leases.empty())
        expire_mac_lease(mac_leases.begin()->first);

    str reply = ntp_build_reply(bytes, 1647604800250ULL, str());
    if (!reply.is_empty() && reply.length() != 48)
        abort();

    str buffer = bytes;
    int tag = 0;
    str value;
    int64_t taken = 0;
    while (tunnel_take_element(buffer, tag, value))
        taken += value.length() + 4;
    if (taken + buffer.length() != bytes.length())
        abort();
    packed_to_ip_address(bytes);
    return 0;
}
