// The call events, call records and bill events of the scripts; see
// call_script_events.h.
#include "script/call_script_events.h"

#include <map>

#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "script/script_calls.h"
#include "script/script_natives.h"

script_value call_event_data(int call, int leg, int account)
{
    script_value data = script_value::object();
    data.set("call", script_value::number(call))
        .set("leg", script_value::number(leg))
        .set("account", script_value::number(account))
        .set("user", get_account_name(account))
        .set("domain", get_domain_name(tbl_cobjs.get(call, col::cobjs::domain).to_int()))
        .set("callid", tbl_cobjs.get(call, col::cobjs::id))
        .set("from", tbl_cobjs.get(call, col::cobjs::from))
        .set("to", tbl_cobjs.get(call, col::cobjs::to))
        .set("state", tbl_cobjs.get(call, col::cobjs::state));
    return data;
}

void js_call_event(const str& event, int call, int leg, int account)
{
    if (script_event_wanted(event))
        run_script_entry(entry_call_event, {script_value::text(event), call_event_data(call, leg, account)});
}

void js_emit_cdr(int domain, int cdr_row)
{
    if (!script_event_wanted("cdr"))
        return;
    std::map<str, str> cells;
    tbl_cdr.get_row_map(cdr_row, cells);
    script_value record = script_value::object();
    for (const auto& [name, value] : cells)
        record.set(name, value);
    script_value data = script_value::object();
    data.set("domain", get_domain_name(domain)).set("row", script_value::number(cdr_row)).set("cdr", record);
    run_script_entry(entry_emit_cdr, {script_value::text("cdr"), data});
}

void js_bill_event(int id, int domain, const str& action, const str& json)
{
    script_value request = script_value::object();
    request.set("id", script_value::number(id)).set("domain", get_domain_name(domain)).set("action", action);
    if (!json.is_empty())
        request.set("json", json);
    run_script_entry(entry_bill_event, {request});
}
