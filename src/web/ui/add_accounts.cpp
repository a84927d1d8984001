// Extensions and accounts by name are created for real; the CSV import and
// modification are placeholders (SEAMS.md).
#include "web/ui/add_accounts.h"

#include <set>
#include <vector>

#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_create.h"
#include "pbx/account_macs.h"
#include "pbx/account_settings.h"
#include "pbx/caller_id_selection.h"
#include "pbx/registration_seams.h"
#include "script/emergency_locations.h"
#include "system/registry.h"
#include "web/connection/tcp_connection.h"
#include "web/connection/web_sessions.h"

int add_accounts_csv_seam_calls = 0;

namespace {

std::vector<str> names_of(const str& group)
{
    std::vector<str> names;
    for (const str& name : str_split(group, '/'))
        if (!name.is_empty())
            names.push_back(name);
    return names;
}

void add_extension(tcp_connection& connection, web_session& session, const add_accounts_form& form)
{
    if (form.account_ext.is_empty())
        return;
    const int account = create_user_for_session(session, names_of(form.account_ext), str("extensions"));
    if (account == 0)
        return;
    const int row = tbl_extensions.new_row(true);
    tbl_users.set(account, col::users::epid, new_epid(), false, false);
    tbl_users.set(account, col::users::id, str(row, 0), false, false);
    tbl_users.set(account, col::users::dial_plan, form.dialplan, false, false);
    tbl_users.set(account, col::users::department, form.department, false, false);
    tbl_users.set(account, col::users::building, form.building, false, false);
    tbl_users.set(account, col::users::location, form.location, true, false);
    set_account_setting(account, str("first_name"), form.first_name);
    set_account_setting(account, str("display_name"), form.last_name);
    set_account_setting(account, str("position"), form.position);
    set_account_setting(account, str("password"), form.password);
    set_account_setting(account, str("web_pass"), form.web_pass);
    set_account_setting(account, str("mb_pin"), form.mb_pin);
    set_account_setting(account, str("cell_dis"), form.cell);
    set_account_setting(account, str("email_address"), form.email);
    const std::set<str> macs = str_split_set(form.mac, ' ');
    std::set<str> addresses;
    for (const str& mac : macs)
        if (!mac.is_empty())
            addresses.insert(mac);
    set_account_macs(account, connection.domain_id, addresses);
    tbl_extensions.save_row(row, false);
    for (const str& mac : addresses) {
        const str address = mac.to_upper().replace_all(str(":"), str());
        const int phone = tbl_macs.find_first(col::macs::adr, address);
        if (phone == 0)
            continue;
        tbl_macs.set(phone, col::macs::vendor, form.vendor, false, false);
        tbl_macs.set(phone, col::macs::model, form.model, true, false);
    }
    if (form.mac.length() >= 12 && ctrl_read_registry(setting::pnp_open_on_creation).equals("true")) {
        int minutes = ctrl_read_registry(setting::pnp_duration).to_int();
        if (minutes <= 0)
            minutes = 10;
        open_plug_and_play(account, minutes);
    }
    if (!form.location.is_empty())
        js_location_change(connection.domain_id, str("assign"), account);
}

void add_named_accounts(tcp_connection& connection, web_session& session, const add_accounts_form& form)
{
    table* rows = table_by_name(form.type);
    for (const str& group : str_split(form.account, ' ')) {
        if (group.is_empty())
            break;
        const int account = create_user_for_session(session, names_of(group), form.type);
        if (account == 0 || rows == nullptr)
            continue;
        const int row = rows->new_row(true);
        tbl_users.set(account, col::users::id, str(row, 0), true, false);
        if (form.type.equals("colines")) {
            const auto trunk = connection.params.find(str("trunk"));
            rows->set(row, col::colines::trunk, trunk == connection.params.end() ? str() : trunk->second, true,
                      false);
        }
    }
}

} // namespace

void add_accounts(tcp_connection& connection, const add_accounts_form& form)
{
    // The working session lives for this call only: the error keys the
    // creation leaves in it are dropped with it.
    web_session session;
    session.level = find_web_session(connection).level;
    session.value(str("domain")) = str(connection.domain_id, 0);
    if (form.type.equals("extensions")) {
        add_extension(connection, session, form);
    } else if (form.type.is_empty() || form.type.equals("modify")) {
        add_accounts_csv_seam_calls++;
        PBX_LOG_DOMAIN(fac_config, 4, connection.domain_id, "CSV account import is not available");
    } else {
        add_named_accounts(connection, session, form);
    }
}
