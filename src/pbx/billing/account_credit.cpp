#include "pbx/billing/account_credit.h"

#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_names.h"
#include "script/call_script_events.h"

bool has_enough_credit(int account, const amount& needed)
{
    str credit = tbl_users.get(account, col::users::credit);
    if (credit.is_empty())
        credit = tbl_domains.get(get_account_domain(account), col::domains::credit);
    if (credit.is_empty())
        return true;
    return parse_amount(credit) >= needed;
}

void charge_account(int account, const amount& charge)
{
    const str own = tbl_users.get(account, col::users::credit);
    if (!own.is_empty()) {
        tbl_users.set(account, col::users::credit, format_amount(parse_amount(own).subtract(charge)), true, true);
        return;
    }
    const int domain = get_account_domain(account);
    const str shared = tbl_domains.get(domain, col::domains::credit);
    if (domain <= 0 || shared.is_empty())
        return;
    const amount left = parse_amount(shared).subtract(charge);
    tbl_domains.set(domain, col::domains::credit, format_amount(left), true, true);
    const str recharge = tbl_domains.get(domain, col::domains::recharge);
    if (!recharge.is_empty() && left < parse_amount(recharge))
        js_bill_event(0, domain, str("refill"), str());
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
