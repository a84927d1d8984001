// The monthly invoice's call of system.bill in "billing.js".
#include <duktape.h>

#include "core/log.h"
#include "pbx/billing/monthly_invoices.h"
#include "script/script_engine.h"

bool js_bill_month(const invoice_data& d)
{
    js_load_script(str("billing.js"));
    duk_context* ctx = js_heap();
    if (ctx == nullptr)
        return false;
    const int top = duk_get_top(ctx);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    const int system_index = duk_get_top_index(ctx);
    duk_push_string(ctx, "bill");
    duk_push_object(ctx);
    duk_push_object(ctx);
    js_put_text(ctx, "name", d.domain_name);
    js_put_text(ctx, "config", d.config);
    js_put_text(ctx, "description", d.description);
    js_put_text(ctx, "parameter1", d.parm1);
    js_put_text(ctx, "parameter2", d.parm2);
    js_put_text(ctx, "parameter3", d.parm3);
    duk_put_prop_string(ctx, -2, "customer");
    duk_push_object(ctx);
    js_put_int(ctx, "year", d.year);
    js_put_int(ctx, "month", d.month);
    duk_put_prop_string(ctx, -2, "settings");
    js_put_number(ctx, "ext", d.ext);
    js_put_number(ctx, "extf", d.extf);
    js_put_number(ctx, "extm", d.extm);
    js_put_number(ctx, "extt", d.extt);
    js_put_number(ctx, "extr", d.extr);
    js_put_number(ctx, "exta", d.exta);
    js_put_number(ctx, "extc", d.extc);
    js_put_number(ctx, "extl", d.extl);
    js_put_number(ctx, "acd", d.acd);
    js_put_number(ctx, "conf", d.conf);
    js_put_number(ctx, "parameter1", d.parameter1);
    js_put_number(ctx, "parameter2", d.parameter2);
    js_put_number(ctx, "parameter3", d.parameter3);
    duk_push_array(ctx);
    for (size_t i = 0; i < d.minutes.size(); i++) {
        duk_push_object(ctx);
        js_put_text(ctx, "name", d.minutes[i].name);
        js_put_int(ctx, "minutes", d.minutes[i].units);
        js_put_number(ctx, "cost", d.minutes[i].cost);
        js_put_text(ctx, "rate", d.minutes[i].rate);
        duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
    }
    duk_put_prop_string(ctx, -2, "minutes");
    js_put_text(ctx, "domain", d.domain_name);
    js_put_text(ctx, "action", str("month"));
    const bool ok = duk_pcall_prop(ctx, system_index, 1) == DUK_EXEC_SUCCESS;
    if (!ok)
        js_report_error(str("bill"));
    duk_set_top(ctx, top);
    return ok;
}
