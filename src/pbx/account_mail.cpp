// Placeholders; see account_mail.h and SEAMS.md.
#include "pbx/account_mail.h"

#include "core/format.h"
#include "core/log.h"

account_mail_record account_mail_seam;

int find_account_by_email(const str& address)
{
    for (const auto& entry : account_mail_seam.emails)
        if (!address.is_empty() && entry.first.equals_nocase(address))
            return entry.second;
    return 0;
}

bool has_email_accounts()
{
    return !account_mail_seam.emails.empty();
}

void send_acd_report_email(int acd, const str& recipients, int days, const str& unit, const str& report_format)
{
    account_mail_seam.acd_reports.push_back(format("%d %s %d %s %s", format_arg_int(acd), format_arg_str(recipients),
                                                   format_arg_int(days), format_arg_str(unit),
                                                   format_arg_str(report_format)));
}

bool send_second_factor_message(int account, const str& method, const str& code)
{
    account_mail_seam.codes.push_back(
        format("%d %s %s", format_arg_int(account), format_arg_str(method), format_arg_str(code)));
    return account_mail_seam.deliver;
}

bool send_password_reset_email(int account, const str& password)
{
    account_mail_seam.resets.push_back(format("%d %s", format_arg_int(account), format_arg_str(password)));
    return account_mail_seam.deliver;
}

void send_welcome_email(int account, const str& base_url)
{
    const str line = format("%d %s", format_arg_int(account), format_arg_str(base_url));
    PBX_LOG(fac_email, 8, "Welcome e-mail not sent: %s", format_arg_str(line));
    account_mail_seam.welcomes.push_back(line);
}
