// Arbitrary bytes as a received request that the trunk identification
// reads: its request URI (line parameter, user, host, tel number), From and
// To, against trunks with proxy targets, explicit addresses, numbers and a
// "!" expression. The first byte picks the source address and transport.
#include <cstddef>
#include <cstdint>

#include "server/srv_trunks.h"
#include "sip/message.h"
#include "sip/trunk_line.h"
#include "sip/user_agent.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

void make_trunks()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    srv_trunk& a = srvtrunks[str("9")];
    a.key = str("9");
    a.outbound_proxy = str("sip:proxy.example");
    a.trusted_addresses = {str("udp:192.0.2.10:5060"), str("tls:[2001:db8::5]:0")};
    a.domain_names = {str("pbx.example")};
    a.numbers = {str("+4930123456")};
    a.glob = str("row");
    a.country_code = str("49");
    a.area_code = str("30");
    a.dial_extension = str("!12([0-9]+)$!x!t! !([0-9]+)$!! !!!F!");
    a.reg_account = str("4930");
    a.reg_registrar = str("carrier.example");
    a.set_line(trunk_line_key(a.key));
    srv_trunk& b = srvtrunks[str("10")];
    b.key = str("10");
    b.aadr = str("carrier.example");
    b.inbound_addresses = {str("192.0.2.10"), str("[2001:db8::5]:5061")};
    b.glob = str("nanpa");
    b.area_code = str("212");
    b.domain_names = {str("localhost")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 14)
        return 0;
    make_trunks();
    const str text(reinterpret_cast<const unsigned char*>(data + 1), static_cast<int>(size - 1));
    sip_message request(text);
    const bool v6 = data[0] & 1;
    request.remote = ip_address(parse_ip(str(v6 ? "2001:db8::5" : "192.0.2.10")), (data[0] & 2) ? 5060 : 5061);
    request.transport = sip_transport(1 + (data[0] >> 2) % 3);
    find_trunk(request, data[0] & 0x40);
    is_trunk_by_address(request);
    return 0;
}
