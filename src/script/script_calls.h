#pragma once
// The one caller of script functions. Almost every use of the scripts has
// the same shape: load script X, call the function system.a.b (or a global
// function) with these arguments, read these members of the result, log
// this text when it throws. Each such use is one entry of script_entries
// (script_calls.cpp), and run_script_entry does the rest:
//
//   1. enters the resource-usage scope of the entry (its scope, else its
//      name);
//   2. loads the entry's files (and an extra one the caller names) into the
//      heap or into a trunk's context; when every file is missing the
//      function is not called: the caller takes its "no script" path;
//   3. finds the function by its path from the global object; a missing
//      function is not called either;
//   4. calls it (this: the object that holds it) with the arguments, in a
//      protected call;
//   5. on a throw, logs the entry's thrown text (SCRIPT, level 1; the
//      error's text as the line's extra) and reports the error under the
//      entry's name ("Script error %s (%s:%s)", SCRIPT, level 2); nothing of
//      it reaches the caller but the result's flags;
//   6. otherwise reads the returned value back (bounded).
//
// One thread at a time, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"
#include "script/script_value.h"

enum script_entry_id : int {
    entry_vendor_model_dhcp,
    entry_vendor_model_http,
    entry_pnp_vendor_model,
    entry_vendor_model_tftp,
    entry_vendor_model_sip,
    entry_model_buttons,
    entry_vendors_and_models,
    entry_old_model_name,
    entry_upgrade_buttons,
    entry_check_sync,
    entry_rps,
    entry_timezones,
    entry_acme_create,
    entry_acme_delete,
    entry_acme_renew,
    entry_acme_refresh,
    entry_acme_challenge,
    entry_sms_send,
    entry_sms_send_wav,
    entry_sms_send_message,
    entry_sms_receive,
    entry_qr_code,
    entry_transcribe,
    entry_speech,
    entry_acd_stat_email,
    entry_performance_email,
    entry_trunk_number,
    entry_trunk_header,
    entry_lookup_caller_id,
    entry_app_request,
    entry_acd_info,
    entry_bill_account,
    entry_bill_event,
    entry_bill_month,
    entry_eani_change,
    entry_eani_sync,
    entry_location_change,
    entry_revoke_location,
    entry_call_event,
    entry_emit_cdr,
    entry_dialog_state,
    entry_call_not_available,
    entry_guest_login,
    entry_oauth_code,
    entry_account_event,
    script_entry_count,
};

struct script_entry {
    script_entry_id id;
    const char* name;      // the report's name
    const char* files[3];  // loaded in order; the first nullptr ends the list
    const char* function;  // path from the global object
    const char* thrown;    // logged when it throws (format, "%s" from the caller); nullptr: none
    const char* scope;     // resource-usage scope (format as thrown); nullptr: the name
    bool in_trunk;         // runs in the trunk's own context
};
extern const script_entry script_entries[script_entry_count];

struct script_result {
    bool called = false;  // the function was found and called
    bool threw = false;   // ... and it threw (or its arguments or result could not be made)
    script_value value;   // what it returned
    bool ok() const { return called && !threw; }
};

// Runs the entry with the arguments. texts fill the "%s" of the thrown text
// and of the scope, in order; extra_file is loaded after the entry's files
// ("" for none). trunk: the context of an entry that runs in one.
script_result run_script_entry(script_entry_id id, const std::vector<script_value>& args,
                               const std::vector<str>& texts = {}, const str& extra_file = str(), int trunk = 0);
