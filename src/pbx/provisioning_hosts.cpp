// Placeholder; see provisioning_hosts.h and SEAMS.md.
#include "pbx/provisioning_hosts.h"

#include "pbx/account_names.h"

str get_provisioning_host(int domain, const str&)
{
    return get_domain_name(domain);
}
