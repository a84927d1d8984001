// The look-ups by address use the e-mail index; the senders are
// placeholders (see account_mail.h and SEAMS.md).
#include "pbx/account_mail.h"

#include "core/format.h"
#include "pbx/email_index.h"

account_mail_record account_mail_seam;

int find_account_by_email(const str& address)
{
    return find_extension_by_email(address);
}

bool has_email_accounts()
{
    return has_email_index();
}

void send_acd_report_email(int acd, const str& recipients, int days, const str& unit, const str& report_format)
{
    account_mail_seam.acd_reports.push_back(format("%d %s %d %s %s", format_arg_int(acd), format_arg_str(recipients),
                                                   format_arg_int(days), format_arg_str(unit),
                                                   format_arg_str(report_format)));
}


