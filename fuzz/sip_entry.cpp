// Arbitrary bytes as a received SIP packet through the entry and the
// dispatch, as a datagram and as a stream message: the filters, the RFC 3261
// refusals, the Via rewrite, the rate window and the registration intake.
#include <cstddef>
#include <cstdint>

#include "media/call_port.h"
#include "sip/profile_subscriptions.h"
#include "sip/registration_intake.h"
#include "sip/sip_entry.h"
#include "server/srv_bridge.h"
#include "sip/transaction.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const str packet(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    const ip_address source(str("\xc0\x00\x02\x09", 4), 5070);
    const ip_address local(str("\xc0\x00\x02\x01", 4), 5060);
    for (const char* transport : {"udp", "tcp", "ws"})
        filter_sip_traffic(str("udp:1"), packet, source, local, str(transport));
    clear_sent_sip_messages();
    for (int i = 0; i < 1024; i++)
        if (call_port* port = get_call_port(i); port && !port->is_free())
            erase_call_port(i);
    profile_subscriptions.clear();
    reg_ins.clear();
    ipadr2regs.clear();
    reset_invite_rate_window();
    // Hang-up and message events would pile up: nobody else drains them here.
    meltrix_soap();
    return 0;
}
