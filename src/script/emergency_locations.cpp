// The emergency-location script calls and the account's location; see
// emergency_locations.h and location_script.h.
#include "script/emergency_locations.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "script/location_script.h"
#include "script/script_calls.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

void eani_call(script_entry_id entry, int domain, int account, const str& caller_id, bool emergency)
{
    run_script_entry(entry, {script_value::text(get_domain_name(domain)),
                             script_value::text(account > 0 ? get_account_name(account) : str()),
                             script_value::text(caller_id), script_value::number(emergency ? 1 : 0)});
}

int effective_location(int account)
{
    const int own = tbl_users.get(account, col::users::location).to_int();
    if (own != 0)
        return own;
    return tbl_domains.get(tbl_users.get(account, col::users::domain).to_int(), col::domains::default_location).to_int();
}

resultset domain_extensions(int domain)
{
    return tbl_users.find_all_2col(col::users::domain, str(domain, 0), col::users::type, str("extensions"));
}

} // namespace

void js_eani_change(int domain, int account, const str& caller_id, bool emergency)
{
    eani_call(entry_eani_change, domain, account, caller_id, emergency);
}

void js_eani_sync()
{
    if (ctrl_read_registry(setting::location_provider).is_empty())
        return;
    int needed = tbl_domains.row_count();
    for (int domain = tbl_domains.first(); domain != 0; domain = tbl_domains.next(domain))
        needed += int(domain_extensions(domain).size());
    const int allowed = ctrl_read_registry(setting::max_web_requests).to_int();
    if (allowed < needed) {
        PBX_LOG(fac_script, 3, "Sync EANI: Increasing the number of web requests from %d to %d",
                format_arg_int(allowed), format_arg_int(needed));
        ctrl_write_setting(setting::max_web_requests, str(needed, 0));
    }
    for (int domain = tbl_domains.first(); domain != 0; domain = tbl_domains.next(domain)) {
        const str emergency = tbl_domains.get(domain, col::domains::e911_ani);
        eani_call(entry_eani_sync, domain, 0, emergency.is_empty() ? tbl_domains.get(domain, col::domains::ani) : emergency,
                  !emergency.is_empty());
        for (const int account : domain_extensions(domain)) {
            const str own = get_account_setting(account, "eani");
            eani_call(entry_eani_sync, domain, account, own.is_empty() ? tbl_users.get(account, col::users::ani) : own,
                      !own.is_empty());
        }
    }
}

void js_location_change(int domain, const str& operation, int id)
{
    script_value request = script_value::object();
    request.set("operation", operation)
        .set("domain", get_domain_name(domain))
        .set("id", script_value::number(id));
    if (operation.equals("add") || operation.equals("delete")) {
        script_value affected = script_value::array();
        for (const int account : domain_extensions(domain))
            if (effective_location(account) == id)
                affected.push(script_value::text(get_account_name(account)));
        request.set("affected", affected);
    } else if (operation.equals("assign")) {
        request.set("user", get_account_name(id)).set("location", script_value::number(effective_location(id)));
    }
    run_script_entry(entry_location_change, {request});
}

void revoke_account_location(int domain, int account)
{
    script_value request = script_value::object();
    request.set("operation", str("revoke"))
        .set("domain", get_domain_name(domain))
        .set("id", script_value::number(account))
        .set("user", get_account_name(account));
    run_script_entry(entry_revoke_location, {request});
    if (tbl_users.row_exists(account))
        tbl_users.set(account, col::users::location, str(), save::now);
}
