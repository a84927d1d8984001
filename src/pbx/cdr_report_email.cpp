// Placeholder; see cdr_report_email.h and SEAMS.md.
#include "pbx/cdr_report_email.h"

#include "core/format.h"

std::vector<str> cdr_report_emails;

void send_cdr_report_email(int domain, const str& to, int days, int64_t, bool html)
{
    cdr_report_emails.push_back(format("%d %s %d %s", format_arg_int(domain), format_arg_str(to), format_arg_int(days),
                                       format_arg_cstr(html ? "html" : "text")));
}
