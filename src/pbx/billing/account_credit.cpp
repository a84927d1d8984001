#include "pbx/billing/account_credit.h"

#include "core/hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"

namespace {

// A credit cell that is not an amount is never read as another balance:
// the caller treats it as no credit available (or leaves it as it is).
bool read_credit(int domain, const str& text, amount& out)
{
    if (parse_amount(text, out))
        return true;
    PBX_LOG_DOMAIN(fac_bill, 3, domain, "Credit \"%s\" is not an amount, no credit available",
                   format_arg_str(text));
    return false;
}

}  // namespace

bool has_enough_credit(int account, const amount& needed)
{
    str credit = tbl_users.get(account, col::users::credit);
    const int domain = get_account_domain(account);
    if (credit.is_empty())
        credit = tbl_domains.get(domain, col::domains::credit);
    if (credit.is_empty())
        return true;
    amount available;
    return read_credit(domain, credit, available) && available >= needed;
}

void charge_account(int account, const amount& charge)
{
    const str own = tbl_users.get(account, col::users::credit);
    const int domain = get_account_domain(account);
    amount credit;
    if (!own.is_empty()) {
        // A malformed credit stays as it is for an administrator to mend.
        if (read_credit(domain, own, credit))
            tbl_users.set(account, col::users::credit, format_amount(credit.subtract(charge)), save::now_and_notify);
        return;
    }
    const str shared = tbl_domains.get(domain, col::domains::credit);
    if (domain <= 0 || shared.is_empty() || !read_credit(domain, shared, credit))
        return;
    const amount left = credit.subtract(charge);
    tbl_domains.set(domain, col::domains::credit, format_amount(left), save::now_and_notify);
    const str recharge = tbl_domains.get(domain, col::domains::recharge);
    amount threshold;
    if (recharge.is_empty())
        return;
    if (!parse_amount(recharge, threshold)) {
        PBX_LOG_DOMAIN(fac_bill, 3, domain, "Recharge threshold \"%s\" is not an amount", format_arg_str(recharge));
        return;
    }
    if (left < threshold)
        hooks::script_bill_event(0, domain, str("refill"), str());
}

str get_domain_currency(int domain)
{
    const int plan = tbl_domains.get(domain, col::domains::bill_plan).to_int();
    const str data = plan > 0 ? tbl_billcfg.get(plan, col::billcfg::data) : str();
    if (data.is_empty())
        return str();
    const json_value parsed(data);
    if (parsed.kind != json_object || !json_has_string(parsed, str("currency")))
        return str();
    return json_get_string(parsed, str("currency"));
}

str build_aoc_d_body(const str& amount_text, const str& currency)
{
    // Inserted as they are: both come from the system's own tables (the
    // formatted cost and the bill plan's currency), not from a peer.
    str body("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
             "<recorded-charges><recorded-currency-units><currency-id>");
    body += currency;
    body += str("</currency-id><currency-amount>");
    body += amount_text;
    body += str("</currency-amount></recorded-currency-units></recorded-charges>"
                "<billing-id>normal-charging</billing-id></aoc-d></aoc>");
    return body;
}
