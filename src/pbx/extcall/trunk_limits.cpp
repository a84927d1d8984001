// The trunk call limit and the credit check. Every count is taken from the
// tables at the moment of the check, under ctrl_run_mutex, so no other call
// can slip in between the count and the decision.
#include "pbx/extcall/trunk_limits.h"

#include "core/log.h"
#include "core/text_util.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/billing/account_credit.h"
#include "pbx/billing/rates.h"
#include "pbx/mail/event_email.h"
#include "pbx/number/number_formats.h"
#include "system/settings_table.h"

bool check_trunk_call_limit(int domain)
{
    const str limit = tbl_domains.get(domain, col::domains::max_trunk_calls);
    if (limit.is_empty())
        return true;
    int total = 0, inbound = 0, outbound = 0;
    count_trunk_calls(domain, total, inbound, outbound);
    notify_trunk_call_threshold(domain, total + 1, inbound, outbound);
    if (int64_t(total) + 1 > int64_t(limit.to_int())) {
        PBX_LOG_DOMAIN(fac_general, 7, domain,
                       "Domain %s has already %d trunk calls, rejecting additional outbound call because of maximum %s",
                       format_arg_str(get_domain_name(domain)), format_arg_int(total), format_arg_str(limit));
        return false;
    }
    return true;
}

void count_trunk_calls(int domain, int& total, int& inbound, int& outbound)
{
    for (int call : tbl_cobjs.find_all(col::cobjs::domain, decimal_key(domain)))
        for (int leg : tbl_legs.find_all(col::legs::ref, decimal_key(call))) {
            if (tbl_legs.get(leg, col::legs::trunk).is_empty())
                continue;
            total++;
            if (tbl_legs.get(leg, col::legs::inbound) == "true")
                inbound++;
            else
                outbound++;
        }
}

void notify_trunk_call_threshold(int domain, int count, int inbound, int outbound)
{
    const str threshold = tbl_domains.get(domain, col::domains::max_trunk_notify);
    if (threshold.is_empty() || int64_t(count) < int64_t(threshold.to_int()))
        return;
    // The notice names the domain's maximum, not the notice threshold.
    send_event_email(domain, setting::email_trunk_calls, str("Trunk call threshold"),
                     format("Domain %s has reached %d trunk calls (threshold is %s, inbound %d, outbound %d)",
                            format_arg_str(get_domain_name(domain)), format_arg_int(count),
                            format_arg_str(tbl_domains.get(domain, col::domains::max_trunk_calls)),
                            format_arg_int(inbound), format_arg_int(outbound)),
                     str());
}

dial_plan_result check_call_credit(int domain, int account, int trunk, bool outbound, const str& number,
                                   const str& destination, amount& connect_charge, int& interval, amount& price,
                                   str& rate_name)
{
    dial_plan_result result;
    if (!find_rate(domain, outbound, number, connect_charge, interval, price, rate_name)) {
        if (outbound)
            PBX_LOG_DOMAIN(fac_trunk, 5, domain, "No rate found for destination %s on trunk %s",
                           format_arg_str(destination), format_arg_str(tbl_trunks.get(trunk, col::trunks::name)));
        result.code = 2;
        return result;
    }
    // The connect charge and the first interval must both be affordable.
    if (has_enough_credit(account, connect_charge.add(price)))
        return result;
    PBX_LOG_DOMAIN(fac_trunk, 5, domain, "Extension %s has not enough credit for destination %s on trunk %s",
                   format_arg_str(get_account_name(account)), format_arg_str(destination),
                   format_arg_str(tbl_trunks.get(trunk, col::trunks::name)));
    send_event_email(domain, setting::email_low_credit, str("Not enough credit to place the call"),
                     wrap_text(format("Not enough credit to place call from %s to %s.",
                                      format_arg_str(get_account_address(account)),
                                      format_arg_str(to_dialable_number(domain, number))),
                               72),
                     str());
    result.code = 3;
    return result;
}
