#include "pbx/extcall/trunk_failover.h"

#include "core/format.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/mail/event_email.h"
#include "pbx/locale/locale.h"
#include "system/settings_table.h"
#include "net/dictionary.h"

namespace {

// The rule is compared byte for byte: "Always" is no rule.
bool rule_allows(const str& rule, int code)
{
    if (rule == "always")
        return true;
    if (rule == "only_5xx")
        return code >= 500 || code == 408;
    if (rule == "except_busy")
        return code != 486;
    return false;
}

}  // namespace

bool check_trunk_failover(int trunk, int code, const str& number, const str& extra)
{
    // A trunk that is gone reads as an empty rule.
    if (!rule_allows(tbl_trunks.get(trunk, col::trunks::failover), code))
        return false;
    send_trunk_failure_email(trunk, code, number, extra);
    return true;
}

void send_trunk_failure_email(int trunk, int code, const str& number, const str& extra)
{
    const int domain = tbl_trunks.get(trunk, col::trunks::domain).to_int();
    const str domain_name = get_domain_name(domain);
    const str trunk_name = tbl_trunks.get(trunk, col::trunks::name);
    const str language = get_domain_web_language(domain);
    const str page("g");
    const str subject1 = translate_text(page, str("trunk_fail_subj1"), language);
    const str subject2 = translate_text(page, str("trunk_fail_subj2"), language);
    const str body1 = translate_text(page, str("trunk_fail_body1"), language);
    const str body2 = translate_text(page, str("trunk_fail_body2"), language);

    const str subject = format("%s %s@%s %s %d", format_arg_str(subject1), format_arg_str(trunk_name),
                               format_arg_str(domain_name), format_arg_str(subject2), format_arg_int(code));
    str body = wrap_text(format("%s %s %s", format_arg_str(body1), format_arg_str(number), format_arg_str(body2)), 72);
    if (!extra.is_empty()) {
        body.append(str("\r\n"));
        body.append(extra);
    }
    send_event_email(domain, setting::email_trunk_failover, subject, body, str());
}
