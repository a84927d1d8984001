// The monthly invoice's call of system.bill in "billing.js".
#include "pbx/billing/monthly_invoices.h"
#include "script/script_calls.h"

bool js_bill_month(const invoice_data& d)
{
    script_value customer = script_value::object();
    customer.set("name", d.domain_name)
        .set("config", d.config)
        .set("description", d.description)
        .set("parameter1", d.parm1)
        .set("parameter2", d.parm2)
        .set("parameter3", d.parm3);
    script_value settings = script_value::object();
    settings.set("year", script_value::number(d.year)).set("month", script_value::number(d.month));
    script_value minutes = script_value::array();
    for (const invoice_rate& rate : d.minutes) {
        script_value item = script_value::object();
        item.set("name", rate.name)
            .set("minutes", script_value::number(double(rate.units)))
            .set("cost", script_value::number(rate.cost))
            .set("rate", rate.rate);
        minutes.push(item);
    }
    script_value month = script_value::object();
    month.set("customer", customer).set("settings", settings);
    const std::pair<const char*, double> counts[] = {
        {"ext", d.ext},   {"extf", d.extf}, {"extm", d.extm}, {"extt", d.extt}, {"extr", d.extr},
        {"exta", d.exta}, {"extc", d.extc}, {"extl", d.extl}, {"acd", d.acd},   {"conf", d.conf},
        {"parameter1", d.parameter1}, {"parameter2", d.parameter2}, {"parameter3", d.parameter3},
    };
    for (const auto& [name, value] : counts)
        month.set(name, script_value::number(value));
    month.set("minutes", minutes).set("domain", d.domain_name).set("action", str("month"));
    return run_script_entry(entry_bill_month, {month}).ok();
}
