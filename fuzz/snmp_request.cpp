// SNMP requests from a trusted source that names the community (so the
// whole reader runs), and syslog datagrams from a watched address: neither
// may read past the datagram; a walk's successor name is a complete
// identifier of an object the agent serves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/maintenance.h"
#include "app/snmp_agent.h"
#include "db/schema.h"
#include "core/ip_address.h"
#include "net/udp_socket.h"
#include "system/device_syslog.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        init_tables();
        ctrl_write_registry(setting::snmp_trusted_ip, str("127.0.0.1"), false);
        ctrl_write_registry(setting::ip_snmp_community, str("fz"), false);
        ctrl_write_registry(setting::syslog_max_size, str("4"), false);
        add_syslog_watch(3, str("127.0.0.1"));
        return true;
    }();
    (void)ready;
    if (size > 4096)
        return 0;
    // The input follows a valid head, so most runs reach the varbinds.
    static const unsigned char head[] = {0x30, 0x7f, 0x02, 0x01, 0x00, 0x04, 0x02, 'f', 'z'};
    str request(reinterpret_cast<const char*>(head), int(sizeof head));
    request.append(str(reinterpret_cast<const char*>(data), int(size)));
    const ip_address source(parse_ip(str("127.0.0.1")), 161);
    udp_socket unopened;   // answers go nowhere
    ctrl_run_mutex.lock("fuzz_snmp_request", 1);
    snmp_handle_packet(unopened, request, source);
    snmp_handle_packet(unopened, str(reinterpret_cast<const char*>(data), int(size)), source);
    const str name(reinterpret_cast<const char*>(data), int(size));
    const str next = snmp_next_oid(name);
    str list;
    // A successor is a whole identifier of an object the agent serves.
    if (!next.is_empty() && (next.length() < 10 || next.length() > 12 || next.bytes()[0] != 0x06 ||
                             next.bytes()[1] != next.length() - 2 || !snmp_get_value(next, list)))
        std::abort();
    snmp_get_value(name, list);
    syslog_input(source, name);
    ctrl_run_mutex.unlock("fuzz_snmp_request", 2);
    return 0;
}
