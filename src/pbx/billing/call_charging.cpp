#include "pbx/billing/call_charging.h"

#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/billing/account_credit.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_rows.h"
#include "server/dialog_requests.h"
#include "server/prompt_commands.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

int charged_leg_of(int call, int leg)
{
    if (leg > 0 && !tbl_legs.cell(leg, col::legs::cd).is_empty())
        return leg;
    int lowest = 0;
    for (int other : tbl_legs.find_all(col::legs::ref, decimal_key(call)))
        if (other != leg && (lowest == 0 || other < lowest))
            lowest = other;
    return lowest;
}

// The rate text's second "/" field says the rate carries its own advice
// of charge, so the default policy sends none.
bool wants_advice_of_charge(const str& rate)
{
    const str policy = ctrl_read_registry(setting::aoc_policy);
    if (policy == "true")
        return true;
    if (policy == "false")
        return false;
    return rate.field(1, '/').is_empty();
}

void send_advice_of_charge(int call, int domain, const str& cost)
{
    const str body = build_aoc_d_body(cost, get_domain_currency(domain));
    for (int leg : tbl_legs.find_all(col::legs::ref, decimal_key(call)))
        if (tbl_legs.cell(leg, col::legs::trunk).is_empty())
            send_aoc(tbl_legs.get(leg, col::legs::id), body);
}

void refuse(int call, int domain, const char* message)
{
    PBX_LOG_DOMAIN(fac_app, 5, domain, "%s", format_arg_cstr(message));
    hangup_call(call, 402, str_constant<"Payment Required">(), false);
}

}  // namespace

void charge_tick(int call, int leg, const str& port, const amount& connect_charge, bool first, bool debit)
{
    const int domain = tbl_cobjs.cell(call, col::cobjs::domain).to_int();
    PBX_LOG_DOMAIN(fac_bill, 8, domain, "Call %d: Charge tick", format_arg_int(call));
    const int charged = charged_leg_of(call, leg);
    if (charged == 0) {
        PBX_LOG_DOMAIN(fac_bill, 8, domain, "No trunk for charge");
        return;
    }
    const str unit_text = tbl_legs.get(charged, col::legs::cd);
    // A unit of 0 seconds or less would tick without pause: not charged.
    if (unit_text.is_empty() || unit_text.to_int() <= 0) {
        PBX_LOG_DOMAIN(fac_bill, 8, domain, "No duration for charge");
        return;
    }
    // The clock that an answer started charges only a leg that talks. When
    // the answered leg is gone and the call's next outgoing leg still
    // rings (a caller who dialled again), the chain ends here: that leg's
    // own answer starts its charging.
    if (!first && tbl_legs.cell(charged, col::legs::inbound) != "true" &&
        tbl_legs.cell(charged, col::legs::connect).is_empty()) {
        PBX_LOG_DOMAIN(fac_bill, 8, domain, "Call %d: Leg %d is not answered, no charge", format_arg_int(call),
                       format_arg_int(charged));
        return;
    }
    const int unit_seconds = unit_text.to_int();
    const int account = tbl_legs.cell(charged, col::legs::cu).to_int();
    const amount price = parse_amount(tbl_legs.get(charged, col::legs::cp));
    const str rate = tbl_legs.get(charged, col::legs::rate);
    const amount zero;
    const bool has_connect_charge = connect_charge > zero;

    if (first && debit && has_connect_charge) {
        if (!has_enough_credit(account, connect_charge)) {
            refuse(call, domain, "Disconnect call because account does not have enough money left for connect charge");
            return;
        }
        charge_account(account, connect_charge);
    }

    // With a connect charge the first unit goes unchecked: the call was let
    // through for the connect charge and that unit together.
    if (!has_connect_charge && !has_enough_credit(account, price)) {
        refuse(call, domain, "Disconnect call because account does not have enough money left");
        return;
    }
    // Every unit added to the cost below is paid from the credit, the first
    // one beside a connect charge too: the records and the invoice bill it.
    if (debit)
        charge_account(account, price);
    const str cost = format_amount(parse_amount(tbl_legs.get(charged, col::legs::cc)).add(price));
    tbl_legs.set(charged, col::legs::cc, cost, save::later);
    PBX_LOG_DOMAIN(fac_bill, 8, domain, "Set cost to %s", format_arg_str(cost));

    // The charge timer survives the cancellations by name; rescheduling
    // re-arms the leg's one entry.
    const int64_t delay_ms = int64_t(unit_seconds) * 1000;
    schedule_leg_callback(call, leg, delay_ms > 86400000 ? 86400000 : int(delay_ms), str_constant<"tocrg">(),
                          str(debit ? "true" : "false"), true);

    const str beep = tbl_domains.get(domain, col::domains::charge_beep);
    if (!first && beep != "never") {
        if (!has_enough_credit(account, price))
            play_prompts(port, str_constant<"$m/bi_charge3.wav">(), true, false, str());
        else if (beep == "always")
            play_prompts(port, str_constant<"$m/bi_charge1.wav">(), true, false, str());
    }
    if (wants_advice_of_charge(rate))
        send_advice_of_charge(call, domain, cost);
}
