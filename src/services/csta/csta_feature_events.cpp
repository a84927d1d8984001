#include "services/csta/csta_feature_events.h"

#include "core/format.h"
#include "core/log.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "services/csta/csta.h"
#include "services/csta/csta_events.h"

int csta_ring_count(const str& seconds)
{
    return seconds.to_int() / 6 + 1;
}

void csta_notify_account_setting(int domain, int account, const str& name, const str& value)
{
    const resultset monitors = csta_monitors_of_account(account);
    if (monitors.is_empty())
        return;
    PBX_LOG_DOMAIN(fac_csta, 8, domain, "notifying the %s=%s for %s", format_arg_str(name),
                   format_arg_str(value.is_empty() ? str("empty") : value),
                   format_arg_str(get_account_name(account)));
    const str status(value.is_empty() ? "false" : "true");
    if (name.equals("dnd")) {
        csta_dnd_event(monitors, value);
    } else if (name.equals("cfa")) {
        csta_forwarding_event(monitors, str("forwardImmediate"), status, value, 0);
    } else if (name.equals("cfb")) {
        csta_forwarding_event(monitors, str("forwardBusy"), status, value, 0);
    } else if (name.equals("cfn")) {
        csta_forwarding_event(monitors, str("forwardNoAns"), status, value,
                              csta_ring_count(get_account_setting(account, "cfn_timeout")));
    } else if (name.equals("cfn_timeout")) {
        const str destination = get_account_setting(account, "cfn");
        if (!destination.is_empty())
            csta_forwarding_event(monitors, str("forwardNoAns"), str("true"), destination, csta_ring_count(value));
    } else if (name.equals("REGISTER")) {
        if (value.equals("true"))
            csta_back_in_service_event(monitors);
        else
            csta_out_of_service_event(monitors);
    }
}
