// Placeholder; see acd_stat_email.h and SEAMS.md.
#include "script/acd_stat_email.h"

#include "core/format.h"
#include "core/recent_list.h"

std::vector<str> acd_stat_email_seam;

void js_send_acd_stat_email(int acd, const str& addresses, int days, const str& period)
{
    keep_recent(acd_stat_email_seam);
    acd_stat_email_seam.push_back(format("%d %s %d %s", format_arg_int(acd), format_arg_str(addresses),
                                         format_arg_int(days), format_arg_str(period)));
}
