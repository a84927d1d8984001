// Placeholder; see dns_resolver.h and SEAMS.md.
#include "sip/dns_resolver.h"

namespace {
dns_resolver resolver;
}  // namespace

dns_resolver& server_dns_resolver = resolver;

void dns_resolver::on_pdu_available(const str&, const ip_address&)
{
    answers_seen++;
}
