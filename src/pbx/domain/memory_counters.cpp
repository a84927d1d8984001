#include "pbx/domain/memory_counters.h"

#include <cstddef>
#include <cstdint>

#include "core/format.h"
#include "pbx/account/account_macs.h"
#include "pbx/registrar/registration_history.h"
#include "pbx/provisioning/pnp_access.h"

namespace {

struct counter {
    const char* format;
    size_t count;
};

template <size_t n>
str counters_json(const counter (&counters)[n])
{
    str members;
    for (const counter& c : counters) {
        if (c.count == 0)
            continue;
        if (!members.is_empty())
            members.append_char(',');
        members.append(format(c.format, format_arg_int(int(c.count))));
    }
    return format("{%s}", format_arg_str(members));
}

}  // namespace

str get_registration_stats_json()
{
    const counter counters[] = {{"\"reg_histories\":%d", registration_history_accounts()},
                                {"\"user2mac\":%d", user2mac_size()}};
    return counters_json(counters);
}

str get_pnp_stats_json()
{
    const counter counters[] = {{"\"pnp_mwi_notify\":%d", pnp_mwi_notify_count()}};
    return counters_json(counters);
}
