// Placeholder until the node places outbound calls (SEAMS.md): the request
// is logged and no call is made.
#include "pbx/ivrnode/ivrnode_dial.h"

#include "core/format.h"
#include "core/log.h"
#include "pbx/accounts.h"

void click_to_node(const str&, int node_account, const str& destination, const str&, int)
{
    const int domain = get_account_domain(node_account);
    PBX_LOG_DOMAIN(fac_app, 7, domain, "IVR node: Click to node %s", format_arg_str(destination));
    PBX_LOG_DOMAIN(fac_app, 7, domain, "IVR node: Number not found %s", format_arg_str(destination));
}
