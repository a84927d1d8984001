#include "pbx/hotel_pms_notices.h"

#include "core/format.h"
#include "core/log.h"
#include "core/recent_list.h"
#include "pbx/account_names.h"
#include "services/external_links.h"

hotel_pms_record hotel_pms_seam;

void send_pms_dnd_state(const str& room, int domain, bool on)
{
    pms_link* link = first_pms_link(domain);
    if (!link)
        return;
    const str state(on ? "1" : "0");
    PBX_LOG(fac_webserver, 8, "PMS: DND %s message sent from domain %s", format_arg_str(state),
            format_arg_str(get_domain_name(domain)));
    send_pms_dnd(*link, room, state);
}

void pms_post_call_charge(int domain, const str& number, const str& cost, const str& account_name,
                          const str& start_local, int64_t duration)
{
    keep_recent(hotel_pms_seam.charges);
    hotel_pms_seam.charges.push_back(format("%d %s %s %s %s %d", format_arg_int(domain), format_arg_str(number),
                                            format_arg_str(cost), format_arg_str(account_name),
                                            format_arg_str(start_local), format_arg_int64(duration)));
}
