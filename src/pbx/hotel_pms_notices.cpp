#include "pbx/hotel_pms_notices.h"

#include "core/format.h"

hotel_pms_record hotel_pms_seam;

void send_pms_dnd_notice(int domain, const str& room, bool dnd)
{
    hotel_pms_seam.notices.push_back({domain, room, dnd});
}

void pms_post_call_charge(int domain, const str& number, const str& cost, const str& account_name,
                          const str& start_local, int64_t duration)
{
    hotel_pms_seam.charges.push_back(format("%d %s %s %s %s %d", format_arg_int(domain), format_arg_str(number),
                                            format_arg_str(cost), format_arg_str(account_name),
                                            format_arg_str(start_local), format_arg_int64(duration)));
}
