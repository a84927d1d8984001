#include "pbx/extcall/dial_plan_cmc.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/extcall/dial_plan_eval.h"
#include "pbx/number/number_formats.h"
#include "sip/pattern.h"

namespace {

// The plan the account dials with: its agent group's while it uses that
// plan and is logged in, else its own, else the domain's default.
int cmc_dial_plan(int account, int domain)
{
    if (account != 0 && account_setting_view(account, col::extensions::use_acd_dp) == "true") {
        const resultset acds = acd_agent_logged_in_acds(account);
        const int acd = acds.is_empty() ? 0 : *acds.begin();
        if (acd > 0)
            return get_acd_dial_plan(account, acd, domain);
    }
    const int own = tbl_users.get(account, col::users::dial_plan).to_int();
    if (tbl_dial_plan.row_exists(own) || !tbl_domains.row_exists(domain))
        return own;
    return tbl_domains.get(domain, col::domains::default_dialplan).to_int();
}

bool is_decimal_trunk(const str& trunk)
{
    const str t = trunk.trim(str(" \t"));
    const str digits = t.at(0) == '-' ? t.substr_from(1) : t;
    return !digits.is_empty() && digits.is_digits();
}

}  // namespace

str dial_plan_find_cmc(int account, const str& number, int co_line)
{
    const int domain = get_account_domain(account);
    const str dialable = to_dialable_number(domain, number);
    const int plan = cmc_dial_plan(account, domain);
    if (!tbl_dial_plan.row_exists(plan))
        return str();

    const int line_trunk = co_line != 0 ? tbl_colines.get(co_line, col::colines::trunk).to_int() : 0;
    const str subject = dialable + str("@") + get_domain_name(domain);
    for (const auto& [preference, entry] : dial_plan_entries(plan)) {
        const str trunk = tbl_dial_plan_entry.get(entry, col::dial_plan_entry::trunk);
        const int trunk_row = trunk.to_int();
        if (trunk_row != 0 && line_trunk != 0 && trunk_row != line_trunk)
            continue;
        if (is_entry_flagged_off(domain, entry, preference))
            continue;
        const str pattern = tbl_dial_plan_entry.get(entry, col::dial_plan_entry::pattern);
        const str cmc = tbl_dial_plan_entry.get(entry, col::dial_plan_entry::cmc);
        bool simple = false;
        str matched;
        dial_pattern_match(domain, pattern, dialable, simple, matched);
        if (simple) {
            if (!matched.is_empty())
                return cmc;
            continue;
        }
        // A regular expression counts only when it takes the whole number.
        str replacement = tbl_dial_plan_entry.get(entry, col::dial_plan_entry::replacement);
        if (is_decimal_trunk(trunk) || trunk == "*")
            replacement = dial_replacement_to_rule(replacement);
        if (replacement.is_empty())
            replacement = str("*");
        const str rule = format("!^(%s)@.*!%s!i", format_arg_str(pattern), format_arg_str(replacement));
        if (!pattern_substitute(subject, rule).is_empty())
            return cmc;
    }
    return str();
}
