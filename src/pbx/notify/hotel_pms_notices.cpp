#include "pbx/notify/hotel_pms_notices.h"

#include "core/format.h"
#include "core/log.h"
#include "pbx/account/account_names.h"
#include "pbx/outside/pms_links.h"

void send_pms_dnd_state(const str& room, int domain, bool on)
{
    auto link = pms_links.find(domain);
    if (link == pms_links.end())
        return;
    const str state(on ? "1" : "0");
    PBX_LOG(fac_webserver, 8, "PMS: DND %s message sent from domain %s", format_arg_str(state),
            format_arg_str(get_domain_name(domain)));
    send_pms_dnd(link->second, room, state);
}
