// Placeholder; see trunk_links.h and SEAMS.md.
#include "sip/trunk_links.h"

#include "core/mutex.h"
#include "system/threads.h"

trunk_link_record trunk_links_seen;

int trunk_sip_port(const str&)
{
    return 0;
}

void add_to_trusted(const str&, const sip_transport& transport, const ip_address& address)
{
    srv_run_mutex.must_own("add_to_trusted", 1);
    trunk_links_seen.trusted++;
    trunk_links_seen.last_trusted = address.to_transport_string(transport);
}

void add_to_inbound(const str&, const str& address)
{
    srv_run_mutex.must_own("add_to_inbound", 1);
    trunk_links_seen.inbound++;
    trunk_links_seen.inbound_addresses.push_back(address);
}

void finish_trusted_address(const str&)
{
    srv_run_mutex.must_own("finish_trusted_address", 1);
    trunk_links_seen.finished++;
}
