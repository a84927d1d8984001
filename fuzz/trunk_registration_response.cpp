// Arbitrary bytes as the registrar's answer to a trunk's REGISTER and to an
// options trunk's OPTIONS: the granted interval from the bindings and
// Expires, the firewall option of Supported, the next nonce of
// Authentication-Info, and the keep-alive choice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/srv_bridge.h"
#include "server/srv_trunks.h"
#include "sip/cseq_table.h"
#include "sip/message.h"
#include "sip/trunk_registration.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const str text(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    for (const char* type : {"register", "options"}) {
        srv_trunk& trunk = srvtrunks[str("7")];
        trunk.key = str("7");
        trunk.name = str("carrier");
        trunk.type = str(type);
        trunk.reg_account = str("4930");
        trunk.fraction = str("128");
        trunk.minimum = str("10");
        trunk.keepalive_interval = 25;
        trunk.outbound_proxy = str("sip:proxy.example;keepalive=stun");
        trunk.init_dialog();
        sip_message response(text);
        response.remote = ip_address(str("\xc0\x00\x02\x0a", 4), 5070);
        response.transport = sip_transport(1);
        response.connection = str("udp:0");
        trunk_registration_response(trunk, response);
        if (trunk.registered && !trunk.refresh_timer.is_armed())
            abort();
        if (trunk.flow_transport.is_set() != !trunk.flow_connection.is_empty())
            abort();
    }
    clear_srvtrunks();
    cseq_table.clear();
    // The status events would pile up: nobody else drains them here.
    meltrix_soap();
    return 0;
}
