// The button upgrade of "upgrade.js"; see button_upgrade.h.
#include "script/button_upgrade.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "script/script_calls.h"

str js_old_model_name(const str& vendor, const str& model)
{
    const script_result r =
        run_script_entry(entry_old_model_name, {script_value::text(vendor), script_value::text(model)});
    return r.ok() && r.value.is_text() ? r.value.data : str();
}

str js_upgrade_buttons(int domain, const button_list& former_keys, const str& vendor, const str& model)
{
    script_value keys = script_value::object();
    for (const phone_button& b : former_keys) {
        script_value key = script_value::object();
        key.set("type", b.type)
            .set("parameter", b.parameter)
            .set("pickup", b.pickup)
            .set("label", b.label)
            .set("identity", b.identity)
            .set("mode", b.mode);
        keys.set(b.number, key);
    }
    script_value accounts = script_value::object();
    for (const int account : tbl_users.find_all(col::users::domain, str(domain, 0)))
        accounts.set(get_account_name(account), tbl_users.get(account, col::users::type));
    const script_result r = run_script_entry(
        entry_upgrade_buttons, {script_value::text(vendor), script_value::text(model), keys, accounts});
    return r.ok() ? r.value.text_or_json() : str();
}
