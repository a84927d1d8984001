// Placeholder; see acd_report_variables.h and SEAMS.md.
#include "pbx/acd/acd_report_variables.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/recent_list.h"
#include "pbx/timezones.h"

std::vector<str> acd_report_variables_seam;

void fill_acd_report_variables(int acd, std::map<str, str>& variables, bool, bool, int days, const str& format_name)
{
    keep_recent(acd_report_variables_seam);
    acd_report_variables_seam.push_back(
        format("%d %d %s", format_arg_int(acd), format_arg_int(days), format_arg_str(format_name)));
    const local_time l = get_localtime3(int64_t(time_ms::now().seconds()), str());
    variables[str("date")] =
        format("%04d/%02d/%02d", format_arg_int(l.year), format_arg_int(l.month), format_arg_int(l.day));
    variables[str("calls")] = str();
    variables[str("agents")] = str();
}
