#include "web/rest_users/wallboard.h"

#include "core/clock.h"
#include "core/format.h"
#include "db/resultset.h"
#include "pbx/accounts.h"
#include "pbx/acd/acd_statistics.h"
#include "pbx/timezones.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"

void rest_acd_wallboard(tcp_connection& c, int acd, const str& method)
{
    const int domain = get_account_domain(acd);
    if (!check_domain_admin(c, domain)) {
        http_send_response(c, 403, str("Permission Denied"), str(), str());
        return;
    }
    if (method != "GET") {
        answer_unsupported_here(c, "REST: Unsupported call");
        return;
    }
    const time_ms now = time_ms::now();
    const str zone = get_user_timezone_in_domain(domain, acd);
    const local_time local = get_localtime3(int64_t(now.seconds()), zone);
    const int64_t start = get_time(zone, local.year, local.month, local.day, 0, 0, 0);
    const str today =
        format("%04d%02d%02d", format_arg_int(local.year), format_arg_int(local.month), format_arg_int(local.day));
    // The day is always 86400 seconds long, also when the clocks change.
    const time_ms begin(uint64_t(start) * 1000);
    const time_ms end(uint64_t(start + 86400) * 1000);
    http_send_response_nocache(c, 200, str("Ok"), str("application/json"),
                               acd_statistics_json(domain, resultset(acd), today, now, begin, end));
}
