#include "web/rest/acd_report.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_mail.h"
#include "pbx/account/account_names.h"
#include "pbx/mail/cdr_report_email.h"
#include "web/http/http_response.h"
#include "web/rest/rest_access.h"

const char* acd_report_unit(int days)
{
    if (days > 60)
        return "quarter";
    if (days >= 21)
        return "month";
    if (days >= 3)
        return "week";
    return "day";
}

void rest_acd_email(tcp_connection& c, int acd, const str& recipients, const str& days_text)
{
    const int domain = get_account_domain(acd);
    if (check_domain_admin(c, domain) && !recipients.is_empty()) {
        str report_format = tbl_users.get(acd, col::users::cdr_as_att);
        if (report_format.is_empty())
            report_format = tbl_domains.get(domain, col::domains::cdr_as_att);
        int days = days_text.is_empty() ? 1 : days_text.to_int();
        if (days < 1)
            days = 1;
        send_queue_report_email(acd, recipients, days, str(acd_report_unit(days)), report_format);
    }
    http_send_response_nocache(c, 200, str("Ok"), str("application/json"), str("true"));
}
