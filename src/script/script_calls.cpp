// The table of script uses and their one caller; see script_calls.h. The
// table of script functions in docs/scripts.md is written from this table.
#include "script/script_calls.h"

#include <duktape.h>

#include <set>
#include <string>

#include "core/format.h"
#include "core/log.h"
#include "script/script_engine.h"
#include "system/resource_usage.h"

// clang-format off
const script_entry script_entries[script_entry_count] = {
    {entry_vendor_model_dhcp, "getVendorModelDhcp", {"model.js"}, "getVendorModelDhcp", nullptr, nullptr, false},
    {entry_vendor_model_http, "getVendorModelHttp", {"model.js"}, "getVendorModelHttp", nullptr, nullptr, false},
    {entry_pnp_vendor_model, "getVendorModelHttp", {"model.js"}, "getVendorModelHttp",
     "JavaScript threw error for HTTP(%s %s)", nullptr, false},
    {entry_vendor_model_tftp, "getVendorModelTftp", {"model.js"}, "getVendorModelTftp",
     "JavaScript threw error for TFTP(%s %s)", nullptr, false},
    {entry_vendor_model_sip, "getVendorModelSip", {"model.js"}, "getVendorModelSip", nullptr, nullptr, false},
    {entry_model_buttons, "getButtons", {"model.js"}, "getButtons", nullptr, nullptr, false},
    {entry_vendors_and_models, "getVendorAndModels", {"model.js"}, "getVendorAndModels", nullptr, nullptr, false},
    {entry_old_model_name, "system.oldModelName", {"upgrade.js"}, "system.oldModelName",
     "JavaScript threw error for upgrading vendor and model", nullptr, false},
    {entry_upgrade_buttons, "system.upgradeButtons", {"upgrade.js", "model.js"}, "system.upgradeButtons",
     "JavaScript threw error for upgrading buttons", nullptr, false},
    {entry_check_sync, "system.checksync", {"checksync.js"}, "system.checksync",
     "JavaScript threw error for check-sync %s", nullptr, false},
    {entry_rps, "system.rps", {"rps.js"}, "system.rps", "JavaScript threw error for RPS(%s %s %s)", "RPS %s", false},
    {entry_timezones, "system.timezones", {"timezones.js"}, "system.timezones", nullptr, nullptr, false},
    {entry_acme_create, "ACME create", {"acme.js"}, "system.acme", nullptr, nullptr, false},
    {entry_acme_delete, "ACME delete", {"acme.js"}, "system.acme", nullptr, nullptr, false},
    {entry_acme_renew, "ACME renew", {"acme.js"}, "system.acme", nullptr, nullptr, false},
    {entry_acme_refresh, "ACME refresh", {"acme.js"}, "system.acme", nullptr, nullptr, false},
    {entry_acme_challenge, "ACME Challenge", {"acme.js"}, "system.acme", nullptr, nullptr, false},
    {entry_sms_send, "system.sms.send", {"sms.js"}, "system.sms.send", "JavaScript threw error for send SMS", nullptr,
     false},
    {entry_sms_send_wav, "system.sms.send", {"sms.js"}, "system.sms.send", "JavaScript threw error for send SMS WAV",
     nullptr, false},
    {entry_sms_send_message, "system.sms.send", {"sms.js"}, "system.sms.send", "JavaScript threw error for send SMS",
     nullptr, false},
    {entry_sms_receive, "system.sms.recv", {"sms.js"}, "system.sms.recv", "JavaScript threw error for receive SMS",
     nullptr, false},
    {entry_qr_code, "system.qrcode", {"qrcode.js"}, "system.qrcode", "JavaScript threw error for QR code", nullptr,
     false},
    {entry_transcribe, "system.transcribe", {"transcribe.js"}, "system.transcribe",
     "JavaScript threw error for transcription", nullptr, false},
    {entry_speech, "system.speech", {"transcribe.js"}, "system.speech", "JavaScript threw error for loading speech",
     nullptr, false},
    {entry_acd_stat_email, "system.emails.acdstat", {"emails.js"}, "system.emails.acdstat",
     "JavaScript threw error for send ACD statistics", nullptr, false},
    {entry_performance_email, "Send performance email", {"emails.js"}, "system.emails.performance", nullptr, nullptr,
     false},
    {entry_trunk_number, "number", {"trunks.js"}, "number", nullptr, nullptr, true},
    {entry_trunk_header, "header", {"trunks.js"}, "header", "JavaScript threw error for trunk headers %s", nullptr,
     true},
    {entry_lookup_caller_id, "system.lookup", {"lookup.js"}, "system.lookup",
     "JavaScript threw error for looking up caller-ID %s", nullptr, false},
    {entry_app_request, "system.app", {"app.js"}, "system.app", "JavaScript threw error for XML app", nullptr, false},
    {entry_acd_info, "system.getAcdInfo", {"stats.js"}, "system.getAcdInfo", "JavaScript threw error for get ACD info",
     "Get ACD Info", false},
    {entry_bill_account, "system.bill", {"billing.js"}, "system.bill", nullptr, nullptr, false},
    {entry_bill_event, "system.bill", {"billing.js"}, "system.bill", nullptr, nullptr, false},
    {entry_bill_month, "bill", {"billing.js"}, "system.bill", nullptr, nullptr, false},
    {entry_eani_change, "system.eani", {"eani.js"}, "system.eani", nullptr, nullptr, false},
    {entry_eani_sync, "system.eani", {"eani.js"}, "system.eani", "JavaScript threw error for EANI sync", nullptr,
     false},
    {entry_location_change, "system.location", {"eani.js"}, "system.location", nullptr, nullptr, false},
    {entry_revoke_location, "system.location", {"eani.js"}, "system.location", nullptr, nullptr, false},
    {entry_call_event, "system.emit", {}, "system.emit", nullptr, "Call event", false},
    {entry_emit_cdr, "Emit CDR", {}, "system.emit", nullptr, nullptr, false},
    {entry_dialog_state, "system.events.dialog", {}, "system.emit", nullptr, "Dialog event", false},
    {entry_call_not_available, "call-error-notavailable", {}, "system.emit", nullptr, "Call event", false},
    {entry_guest_login, "Guest login", {}, "system.emit", "JavaScript threw error for guest login", nullptr, false},
    {entry_oauth_code, "system.emit", {}, "system.emit", "JavaScript threw error for OAuth code", "OAuth code", false},
    {entry_account_event, "system.emit", {}, "system.emit", nullptr, "Account event", false},
};
// clang-format on

namespace {

// Formats a template of the table with the caller's texts.
str fill(const char* templ, const std::vector<str>& texts)
{
    std::vector<int> slots;
    slots.reserve(texts.size());
    for (const str& text : texts)
        slots.push_back(format_arg_str(text));
    str out;
    format_core(out, templ, int(slots.size()), slots.data());
    return out;
}

// A scope's name must outlive the scope: formatted names are kept. They are
// few (a formatted scope takes an action word of the program's own).
const char* scope_name(const script_entry& e, const std::vector<str>& texts)
{
    if (e.scope == nullptr)
        return e.name;
    if (texts.empty() || str(e.scope).find_char('%') < 0)
        return e.scope;
    static std::set<std::string> names;
    const str name = fill(e.scope, texts);
    return names.emplace(name.data(), size_t(name.length())).first->c_str();
}

struct call_job {
    const std::vector<str>* path;
    const std::vector<script_value>* args;
    script_result* result;
};

duk_ret_t call_function(duk_context* ctx, void* data)
{
    auto* job = static_cast<call_job*>(data);
    duk_push_global_object(ctx);
    const std::vector<str>& path = *job->path;
    for (size_t i = 0; i < path.size(); i++) {
        if (!duk_is_object(ctx, -1))
            return 0;
        duk_get_prop_lstring(ctx, -1, path[i].data(), duk_size_t(path[i].length()));
    }
    if (!duk_is_function(ctx, -1))
        return 0;
    // this: the object that holds the function.
    duk_dup(ctx, -2);
    job->result->called = true;
    job->result->threw = true;
    for (const script_value& arg : *job->args)
        push_script_value(ctx, arg);
    duk_call_method(ctx, duk_idx_t(job->args->size()));
    read_script_value(ctx, -1, job->result->value);
    job->result->threw = false;
    return 0;
}

} // namespace

script_result run_script_entry(script_entry_id id, const std::vector<script_value>& args,
                               const std::vector<str>& texts, const str& extra_file, int trunk)
{
    script_result result;
    if (id < 0 || id >= script_entry_count)
        return result;
    const script_entry& e = script_entries[id];
    resource_usage_scope scope(scope_name(e, texts));
    // From before the files load: their texts run within the same budget,
    // and the heap is not made anew under the context taken here.
    script_call call{str(e.name)};
    std::vector<str> files;
    for (const char* file : e.files)
        if (file != nullptr)
            files.emplace_back(file);
    if (!extra_file.is_empty())
        files.push_back(extra_file);
    duk_context* ctx = nullptr;
    int present = 0;
    if (e.in_trunk) {
        ctx = js_trunk_context(trunk, files, present);
    } else {
        ctx = js_heap();
        if (ctx != nullptr)
            for (const str& file : files)
                if (js_load_script_file(file) != script_missing)
                    present++;
    }
    if (ctx == nullptr || (!files.empty() && present == 0))
        return result;
    if (call.timed_out()) {
        // A file's text used up the budget: the function would fail at its
        // first instruction.
        result.called = true;
        result.threw = true;
        return result;
    }
    std::vector<str> path;
    for (int i = 0;; i++) {
        const str part = str(e.function).field(i, '.');
        if (part.is_empty())
            break;
        path.push_back(part);
    }
    const int top = duk_get_top(ctx);
    call_job job{&path, &args, &result};
    const bool ok = duk_safe_call(ctx, call_function, &job, 0, 1) == DUK_EXEC_SUCCESS;
    if (!ok) {
        // An error before the call (the arguments) or after it (the result)
        // fails the call as a throw does.
        result.called = true;
        result.threw = true;
    }
    if (!ok && !call.timed_out()) {
        if (e.thrown != nullptr && is_log_enabled(fac_script, 1))
            log_add_message_global(fac_script, 1, 0, fill(e.thrown, texts), script_stack_text(ctx, -1));
        js_report_error_in(ctx, str(e.name));
    }
    duk_set_top(ctx, top);
    if (result.called)
        count_script_call();
    return result;
}
