// Account list actions; see account_actions.h.
#include "web/ui/account_actions.h"

#include <vector>

#include "core/text_util.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/notify/welcome_notices.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/account_mail.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/domain/change_log.h"
#include "pbx/provisioning/plug_and_play.h"
#include "pbx/presence/presence_states.h"
#include "pbx/registrar/registrar_contacts.h"
#include "server/media_file_commands.h"
#include "system/random_ids.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "pbx/account/web_host.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"

namespace {

std::vector<str> selected_names(const std::map<str, str>& fields)
{
    std::vector<str> names;
    auto it = fields.find(str("accounts"));
    if (it == fields.end())
        return names;
    for (int i = 0;; i++) {
        const str name = it->second.word(i, str(" "));
        if (name.is_empty())
            return names;
        names.push_back(name);
    }
}

// The exact alias of the domain, disabled accounts included.
std::vector<int> exact_accounts(int domain, const std::map<str, str>& fields)
{
    std::vector<int> accounts;
    for (const str& name : selected_names(fields)) {
        const int alias = tbl_user_alias.find_first_2col(col::user_alias::domain, str(domain, 1),
                                                         col::user_alias::name, name);
        const int account = alias ? tbl_user_alias.get(alias, col::user_alias::user).to_int() : 0;
        if (account > 0)
            accounts.push_back(account);
    }
    return accounts;
}

void set(int account, const char* column, const str& value)
{
    set_account_setting(account, str(column), value);
}

enum account_scope : int {
    scope_any = 0,
    scope_extensions = 1,
};

struct action_context {
    tcp_connection& c;
    web_session& session;
    int domain;
    int pnp_minutes;
};

using account_operation = void (*)(action_context& x, int account);

struct account_action {
    const char* name;
    int scope;
    account_operation operation;
};

void remove_cellphone(action_context& x, int account)
{
    log_account_change(account, x.session.values, str("Remove cell phone"));
    set(account, "cell_dis", str());
    set(account, "cell_in", str());
    for (int reg : tbl_fcmregs.find_all(col::fcmregs::user, str(account, 1))) {
        tbl_registrations.delete_rows(
            tbl_registrations.find_all(col::registrations::callid, tbl_fcmregs.get(reg, col::fcmregs::token)));
        tbl_fcmregs.delete_row(reg);
    }
}

void reset_name(action_context&, int account)
{
    set(account, "first_name", str());
    set(account, "display_name", str());
    set(account, "position", str());
    tbl_users.set(account, col::users::department, str(), save::later);
    tbl_users.set(account, col::users::building, str(), save::now);
}

void for_each_mac(int account, void (*work)(int mac_row))
{
    resultset macs;
    get_account_macs(account, macs);
    for (int row : macs)
        work(row);
}

const account_action account_actions[] = {
    {"reboot_selected", scope_any, [](action_context&, int a) { reboot_account_phones(a); }},
    {"open_pnp", scope_extensions,
     [](action_context& x, int a) { open_plug_and_play(a, x.pnp_minutes, x.session.values); }},
    {"resync_selected", scope_any, [](action_context&, int a) { resync_account_phones(a); }},
    {"remove_cellphone", scope_extensions, remove_cellphone},
    {"remove_email", scope_extensions,
     [](action_context& x, int a) {
         log_account_change(a, x.session.values, str("Remove email address"));
         set(a, "email_address", str());
     }},
    {"remove_mac", scope_extensions,
     [](action_context& x, int a) {
         log_account_change(a, x.session.values, str("Remove MAC"));
         set_account_macs(a, get_account_domain(a), std::set<str>());
     }},
    {"clear_reg", scope_any, [](action_context&, int a) { delete_account_subscriptions(a); }},
    {"reset_dnd", scope_extensions,
     [](action_context& x, int a) {
         log_account_change(a, x.session.values, str("Reset DND"));
         set_dnd_on_off(a, str("false"));
     }},
    {"adrbook_on", scope_any, [](action_context&, int a) { tbl_users.set(a, col::users::visible, str("true"), save::now); }},
    {"adrbook_off", scope_any,
     [](action_context&, int a) { tbl_users.set(a, col::users::visible, str("false"), save::now); }},
    {"turnoff_vpa", scope_extensions,
     [](action_context& x, int a) {
         log_account_change(a, x.session.values, str("Turn VPA off"));
         set(a, "no_vpa", str("true"));
     }},
    {"secure_extension", scope_extensions, [](action_context& x, int a) { secure_extension(a, x.session.values); }},
    {"welcome_email", scope_extensions, [](action_context&, int account) { send_welcome_email(account); }},
    {"cleanup_ext", scope_extensions, [](action_context& x, int a) { cleanup_extension(a, &x.session, true); }},
    {"delete_vmail", scope_extensions, [](action_context&, int a) { delete_account_messages(a); }},
    {"ext_type_hotel", scope_extensions, [](action_context&, int a) { set(a, "euse", str("hotel")); }},
    {"ext_type_class", scope_extensions, [](action_context&, int a) { set(a, "euse", str("class")); }},
    {"ext_type_none", scope_extensions, [](action_context&, int a) { set(a, "euse", str()); }},
    {"set_dialplan", scope_any,
     [](action_context& x, int a) {
         auto plan = x.c.params.find(str("set_dialplan"));
         const str value = plan == x.c.params.end() ? str() : plan->second;
         // Only the domain's own or a global plan below the administrators.
         const int row = value.to_int();
         if (!is_admin_level(x.session)) {
             if (!tbl_dial_plan.row_exists(row))
                 return;
             const int owner = tbl_dial_plan.get(row, col::dial_plan::domain).to_int();
             if (owner != 0 && owner != x.domain && !tbl_dial_plan.get(row, col::dial_plan::global).equals("true"))
                 return;
         }
         tbl_users.set(a, col::users::dial_plan, value, save::now);
     }},
    {"reset_web_pass", scope_any, [](action_context&, int a) { set(a, "web_pass", random_token()); }},
    {"reset_sip_pass", scope_any, [](action_context&, int a) { set(a, "password", random_token()); }},
    {"reset_pin", scope_any, [](action_context&, int a) { set(a, "mb_pin", str()); }},
    {"reset_name", scope_any, reset_name},
    {"reset_mailbox", scope_any, [](action_context&, int a) { delete_account_recordings(a); }},
    {"clear_history", scope_any,
     [](action_context&, int a) { tbl_cdre.delete_rows(tbl_cdre.find_all(col::cdre::u, str(a, 1))); }},
    {"reset_mac_pass", scope_any,
     [](action_context&, int a) {
         for_each_mac(a, [](int row) { tbl_macs.set(row, col::macs::pass, random_id(16), save::now); });
     }},
    {"reset_buttons", scope_any,
     [](action_context&, int a) {
         for_each_mac(a, [](int row) {
             tbl_macs.set(row, col::macs::buttons, str(), save::later);
             tbl_macs.set(row, col::macs::templ, str(), save::now);
             set_phone_buttons(row, str(), 0);
         });
     }},
};

} // namespace

void run_account_action(tcp_connection& c, int domain, const str& action)
{
    const account_action* chosen = nullptr;
    for (const account_action& a : account_actions) {
        if (action.equals(a.name)) {
            chosen = &a;
            break;
        }
    }
    // A REST client with Basic credentials has no web session: its actions
    // run with the empty one (no session values, not an administrator
    // level), which the access check of the route has already admitted.
    if (chosen == nullptr)
        return;
    int minutes = ctrl_read_registry(setting::pnp_duration).to_int();
    action_context x{c, find_web_session(c), domain, minutes > 0 ? minutes : 10};
    for (const str& name : selected_names(c.params)) {
        const int account = find_account(domain, name);
        if (account == 0)
            continue;
        switch (chosen->scope) {
        case scope_any:
            break;
        case scope_extensions:
            if (!is_extension(account))
                continue;
            break;
        default:
            continue;
        }
        chosen->operation(x, account);
    }
}

void delete_selected_accounts(int domain, const std::map<str, str>& fields)
{
    for (int account : exact_accounts(domain, fields))
        delete_account_aliases(account);
}

void enable_selected_accounts(int domain, const std::map<str, str>& fields)
{
    for (int account : exact_accounts(domain, fields))
        enable_user(account);
}

void disable_selected_accounts(int domain, const std::map<str, str>& fields)
{
    for (int account : exact_accounts(domain, fields))
        disable_user(account);
}
