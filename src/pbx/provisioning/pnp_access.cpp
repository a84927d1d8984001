#include "pbx/provisioning/pnp_access.h"

#include "core/clock.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/provisioning/pnp_definitions.h"
#include "sip/pattern.h"
#include "system/registry.h"

namespace {
constexpr int list_udp = 1, list_tcp = 2, list_http = 3;
}

bool pnp_window_is_open(const str& pnp_open)
{
    if (pnp_open.is_empty())
        return false;
    const int64_t left_ns = time_from_hex(pnp_open).value - time_ns::now().value;
    // Rounded to the nearest second: up to half a second late still counts.
    return left_ns >= -500000000LL;
}

bool pnp_device_window_open(int mac_row)
{
    for (const str& id : str_split_list(tbl_macs.get(mac_row, col::macs::user), ' ')) {
        const int account = id.to_int();
        if (account > 0 && is_extension(account) && pnp_window_is_open(get_account_setting(account, "pnp_open")))
            return true;
    }
    return false;
}

void pnp_whitelist_address(const ip_address& address, const str& comment)
{
    if (check_address_lists(address, list_http) != 0)
        return;
    const int seconds = ctrl_read_registry(setting::pnp_after).to_int() * 60;
    const int bits = address.ip.length() == 16 ? 144 : 48;
    for (int list : {list_http, list_udp, list_tcp})
        add_address_entry(address, bits, true, list, seconds, comment);
}

bool pnp_mwi_notify_matches(int domain, const str& user_agent)
{
    auto found = pnp_mwi_notify.find(domain);
    if (found == pnp_mwi_notify.end())
        found = pnp_mwi_notify.find(0);
    if (found == pnp_mwi_notify.end())
        return false;
    for (const str& pattern : found->second)
        if (!pattern_find(user_agent, pattern, true).is_empty())
            return true;
    return false;
}

size_t pnp_definition_count()
{
    return pnp_definitions.size();
}

size_t pnp_user_agent_prefix_count()
{
    return pnp_user_agent_prefixes.size();
}

size_t pnp_mwi_notify_count()
{
    return pnp_mwi_notify.size();
}
