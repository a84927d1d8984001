// Placeholder; see dns_lookup.h and SEAMS.md.
#include "server/dns_lookup.h"

int64_t dns_lookups_posted = 0;
str dns_last_lookup_name;
str dns_last_lookup_id;
str dns_last_lookup_type;

void post_dns_lookup(const str& name, const str& request_id, const str& type)
{
    dns_lookups_posted++;
    dns_last_lookup_name = name;
    dns_last_lookup_id = request_id;
    dns_last_lookup_type = type;
}

void handle_dns_response(const str& datagram)
{
    // No look-up is ever sent yet, so no answer can come: only the wake-up
    // datagrams arrive, and they carry nothing.
    (void)datagram;
}
