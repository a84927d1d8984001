#include "pbx/notify/domain_notices.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/mail/event_email.h"
#include "pbx/locale/timezones.h"
#include "net/mail/email_address.h"
#include "pbx/mail/email_messages.h"

str domain_status_report(int domain, int64_t now_seconds, str& subject, str& date)
{
    const str id(domain, 0);
    struct kind {
        const char* type;
        const char* label;
    } static const kinds[] = {
        {"extensions", "Extensions"},     {"attendants", "Attendants"}, {"conferences", "Conferences"},
        {"orbits", "Park Orbits"},        {"hunts", "HuntGroups"},      {"acds", "ACDs"},
        {"callingcards", "CallingCards"}, {"hoots", "Paging"},          {"srvflags", "ServiceFlags"},
        {"ivrnodes", "IVRnodes"},         {"colines", "COlines"},
    };
    const local_time l = get_localtime3(now_seconds - 43200, get_domain_timezone(domain));
    date = format("%04d/%02d/%02d", format_arg_int(l.year), format_arg_int(l.month), format_arg_int(l.day));
    const str name = get_domain_name(domain);
    const str display = tbl_domains.get(domain, col::domains::display);
    const str label = display.is_empty() ? name : format("%s (%s)", format_arg_str(display), format_arg_str(name));
    subject = format("Status of %s", format_arg_str(label));
    str report = format("%s on %s\n\n", format_arg_str(subject), format_arg_str(date));
    report.append(format("Domain Name: %s\r\n\r\n", format_arg_str(label)));
    report.append(format("Total: %d\r\n\r\n", format_arg_int64(find_enabled_accounts(col::users::domain, id).size())));
    for (const kind& k : kinds) {
        const int64_t count = find_enabled_accounts_2col(col::users::domain, id, col::users::type, str(k.type)).size();
        report.append(format("%s: %d\r\n", format_arg_cstr(k.label), format_arg_int64(count)));
    }
    report.append(str("\r\n"));
    report.append(format("Registrations: %d\r\n", format_arg_int(count_domain_contacts(domain))));
    return report;
}

void send_domain_status_email(int domain, const str& addresses)
{
    str subject, date;
    const str report = domain_status_report(domain, int64_t(time_ms::now().seconds()), subject, date);
    const str body = format("Please find the attached text file for the accounts & registration status on %s",
                            format_arg_str(date));
    for_each_recipient(addresses, [&](const str& recipient) { send_text_email(recipient, subject, body, report); });
}

void send_domain_notification_email(int domain, const str& subject, const str& body, const str& attachment)
{
    if (!tbl_domains.row_exists(domain))
        return;
    for_each_recipient(tbl_domains.get(domain, col::domains::e911_emails), [&](const str& recipient) {
        PBX_LOG_DOMAIN(fac_email, 6, domain, "Sending domain notification email to %s", format_arg_str(recipient));
        send_text_email(recipient, subject, body, attachment);
    });
}
