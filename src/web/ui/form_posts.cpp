// The form post handler; see form_posts.h.
#include "web/ui/form_posts.h"

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/memory_report.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_import.h"
#include "pbx/account/accounts.h"
#include "pbx/number/dial_plan_form.h"
#include "pbx/account/form_values.h"
#include "pbx/account/account_types.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/account/account_names.h"
#include "pbx/notify/subscription_delivery.h"
#include "pbx/number/number_formats.h"
#include "pbx/account/setting_values.h"
#include "pbx/trunk/trunk_admin.h"
#include "db/large_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "core/csv_text.h"
#include "net/dictionary.h"
#include "web/redirection.h"
#include "web/http/later_branches.h"
#include "web/http/static_files.h"
#include "system/random_ids.h"
#include "web/call_hangup.h"
#include "web/ui/account_actions.h"
#include "web/ui/admin_actions.h"
#include "web/ui/dial_plan_forms.h"
#include "web/ui/list_actions.h"
#include "web/ui/user_forms.h"
#include "web/ui/permissions.h"
#include "web/ui/system_forms.h"
#include "web/ui/user_data_forms.h"

namespace {

const str blanks(" \t\r\n");

enum form_presence : int {
    presence_button = 0,  // the field or its image button
    presence_field = 1,
};

enum form_dispatch : int {
    dispatch_none = 0,
    dispatch_admin = 1,
    dispatch_trunk = 2,
    dispatch_dial_plan = 3,
    dispatch_account = 4,
};

using form_handler = void (*)(tcp_connection& c, web_session& s);
// A kind that may answer the request itself: true when it did.
using form_answer_handler = bool (*)(tcp_connection& c, web_session& s);

struct form_kind {
    const char* key;
    int presence;
    int dispatch;
    form_handler handler;
    form_answer_handler answer_handler = nullptr;
};

str field(tcp_connection& c, const char* name)
{
    auto it = c.params.find(str(name));
    return it == c.params.end() ? str() : it->second;
}

void on_save(tcp_connection& c, web_session& s)
{
    save_system_settings(c.params, s);
}

void on_restart(tcp_connection&, web_session&)
{
    reboot_machine();
}

void on_dump(tcp_connection&, web_session&)
{
    dump_everything();
}

void on_quick_dump(tcp_connection&, web_session&)
{
    quick_dump();
}

void on_translation(tcp_connection& c, web_session& s)
{
    if (!is_admin_level(s))
        return;
    import_translations(field(c, "content"), field(c, "page"), field(c, "lang"));
}

// A flag or a setting of a fixed set keeps its value when the form posts
// one it does not take.
void on_add_trunk(tcp_connection& c, web_session& s)
{
    std::map<str, str> form = c.params;
    for (auto it = form.begin(); it != form.end();) {
        const str fault = setting_value_fault(setting_scope::trunk, it->first, it->second);
        if (fault.is_empty()) {
            ++it;
            continue;
        }
        PBX_LOG(fac_webserver, 3, "Trunk setting %s not changed: %s", format_arg_str(it->first),
                format_arg_str(fault));
        it = form.erase(it);
    }
    add_trunk(s, form);
    // A new trunk's id comes back in the form, for the form's next view.
    const auto trunk = form.find(str("trunk"));
    if (trunk != form.end())
        c.params[str("trunk")] = trunk->second;
}

void on_syncmacs(tcp_connection&, web_session&)
{
    rps_sync_all();
}

void on_newmoh(tcp_connection&, web_session& s)
{
    load_moh_form_values(s, 0);
}

void on_editmoh(tcp_connection& c, web_session& s)
{
    load_moh_form_values(s, field(c, "editmoh").to_int());
}

void on_adddialplan(tcp_connection& c, web_session& s)
{
    add_dial_plan(s, field(c, "name"));
}

void on_add_accounts(tcp_connection& c, web_session&)
{
    if (!may_edit_accounts(c))
        return;
    account_form f;
    f.account_ext = field(c, "account_ext");
    f.account = field(c, "account");
    f.type = field(c, "type");
    f.first_name = field(c, "first_name");
    f.last_name = field(c, "last_name");
    f.position = field(c, "position");
    f.department = field(c, "department");
    f.building = field(c, "building");
    f.password = field(c, "password");
    f.web_pass = field(c, "web_pass");
    f.mb_pin = field(c, "mb_pin");
    f.cell = field(c, "cell");
    f.email = field(c, "email");
    f.mac = field(c, "mac");
    f.pnp = field(c, "pnp");
    f.dialplan = field(c, "dialplan");
    f.location = field(c, "location");
    f.csv = field(c, "csv");
    f.csv1 = field(c, "csv1");
    f.trunk = field(c, "trunk");
    const bool sip_given = !f.password.is_empty(), web_given = !f.web_pass.is_empty();
    if (f.password.is_empty())
        f.password = random_token();
    if (f.web_pass.is_empty())
        f.web_pass = random_token();
    // The page reads the accounts list again; what was refused is in the log.
    // What the REST creation refuses (a limit, a password the policy
    // refuses, a CO line on another domain's trunk ...) is refused here too.
    const write_result checked = check_new_accounts(c.domain_id, f, sip_given, web_given);
    if (!checked.taken()) {
        PBX_LOG_DOMAIN(fac_webserver, 4, c.domain_id, "Add accounts: %s; nothing created",
                       format_arg_str(checked.logged()));
        return;
    }
    add_accounts_from_form(c.domain_id, has_web_session(c) ? find_web_session(c).level : web_level_login, f);
}

void on_delete_selected(tcp_connection& c, web_session&)
{
    delete_selected_accounts(c.domain_id, c.params);
}

void on_enable_selected(tcp_connection& c, web_session&)
{
    enable_selected_accounts(c.domain_id, c.params);
}

void on_disable_selected(tcp_connection& c, web_session&)
{
    disable_selected_accounts(c.domain_id, c.params);
}

void on_reboot_selected(tcp_connection& c, web_session&)
{
    run_account_action(c, c.domain_id, str("reboot_selected"));
}

void on_acc_action(tcp_connection& c, web_session&)
{
    run_account_action(c, c.domain_id, field(c, "acc_action"));
}

// The list buttons without a setting of their own act on other people's
// accounts: a domain administrator of the connection's domain at least.
template <const char* action>
void on_admin_list_action(tcp_connection& c, web_session&)
{
    if (is_domain_admin_of_connection(c))
        run_account_action(c, c.domain_id, str(action));
}
constexpr char clear_reg_action[] = "clear_reg";
constexpr char remove_cellphone_action[] = "remove_cellphone";
constexpr char remove_email_action[] = "remove_email";
constexpr char remove_mac_action[] = "remove_mac";

// An administrator ends any call, a domain administrator the calls of the
// connection's domain, a user only a call with a leg of its own account.
void on_delete_call(tcp_connection& c, web_session& s)
{
    const int call = field(c, "delete_call").to_int();
    if (call <= 0 || !tbl_cobjs.row_exists(call))
        return;
    if (!is_admin_level(s)) {
        if (tbl_cobjs.get(call, col::cobjs::domain).to_int() != c.domain_id)
            return;
        if (s.level != web_level_domain) {
            const str account = s.value(str("id"));
            if (account.to_int() <= 0 ||
                tbl_legs.find_first_2col(col::legs::ref, str(call, 1), col::legs::ext, account) == 0)
                return;
        }
    }
    PBX_LOG_DOMAIN(fac_webserver, 5, c.domain_id, "Request to delete call from %s (%s)",
                   format_arg_str(s.value(str("login_name"))), format_arg_str(s.value(str("ip"))));
    hangup_call_object(call);
}

int session_account(web_session& s)
{
    return s.value(str("id")).to_int();
}

void on_disable_trunks(tcp_connection& c, web_session&)
{
    disable_selected_trunks(c.domain_id, c.params);
}

void on_enable_trunks(tcp_connection& c, web_session&)
{
    enable_selected_trunks(c.domain_id, c.params);
}

// The domain's address book is the domain administrator's to mark.
template <const char* type>
void on_adrbook_type(tcp_connection& c, web_session&)
{
    if (is_domain_admin_of_connection(c))
        set_selected_adrbook_type(c.params, str(c.domain_id, 1), str(type));
}
constexpr char white_type[] = "white";
constexpr char black_type[] = "black";

void on_delete_voicemail(tcp_connection& c, web_session& s)
{
    delete_voicemail_messages(c.params, str(c.domain_id, 1), session_account(s));
}

void on_delete_outbound(tcp_connection& c, web_session& s)
{
    delete_selected_outbounds(c.params, str(c.domain_id, 1), session_account(s));
}

void on_reset_outbound(tcp_connection& c, web_session& s)
{
    reset_selected_outbounds(c.params, str(c.domain_id, 1), session_account(s));
}

void on_delete_dialplan(tcp_connection& c, web_session&)
{
    delete_selected_dial_plans(c.params, str(c.domain_id, 1));
}

void on_delete_domain(tcp_connection& c, web_session&)
{
    delete_selected_domains(c.params);
}

void on_load_adrbook(tcp_connection& c, web_session& s)
{
    import_adrbook_csv(c, s, c.params);
}

void on_add_registration(tcp_connection& c, web_session& s)
{
    const str contact = field(c, "contact");
    if (contact.is_empty())
        return;
    const str scheme = contact.field(0, ':').to_lower();
    add_registration(s, contact, str(scheme.equals("http") || scheme.equals("https") ? "dialog" : ""));
}

void on_msgdel(tcp_connection& c, web_session& s)
{
    std::map<str, str> one = {{str("delete"), field(c, "msgdel")}};
    delete_voicemail_messages(one, str(c.domain_id, 1), session_account(s));
}

// The session's own account, when it is of the connection's domain.
int own_account_of_domain(tcp_connection& c, web_session& s)
{
    const int account = session_account(s);
    if (account <= 0 || tbl_users.get(account, col::users::domain).to_int() != c.domain_id)
        return 0;
    return account;
}

void on_clearreg(tcp_connection& c, web_session& s)
{
    const int account = own_account_of_domain(c, s);
    if (account)
        delete_account_subscriptions(account);
}

void on_setloc(tcp_connection& c, web_session& s)
{
    set_account_location(c.domain_id, session_account(s), field(c, "location"), s);
}

void on_select_queue(tcp_connection& c, web_session& s)
{
    const int account = session_account(s);
    if (account <= 0 || !is_extension(account))
        return;
    const str queue = field(c, "sq");
    const str shown = get_account_setting(account, "showacd");
    for (int i = 0;; i++) {
        const str name = shown.word(i, str(" "));
        if (name.is_empty())
            return;
        if (name != queue)
            continue;
        const int found = find_account(get_account_domain(account), queue);
        if (found)
            s.value(str("queue")) = str(found, 1);
        return;
    }
}

// A registration of the connection's domain; below the domain
// administrators only one of the session's own account.
void on_checksync(tcp_connection& c, web_session& s)
{
    const int row = field(c, "checksync").to_int();
    if (row <= 0 || !tbl_registrations.row_exists(row) ||
        tbl_registrations.get(row, col::registrations::domain).to_int() != c.domain_id || c.domain_id <= 0)
        return;
    if (!is_domain_admin_of_connection(c) &&
        tbl_registrations.get(row, col::registrations::fuser).to_int() != own_account_of_domain(c, s))
        return;
    send_subscription_notify(c.domain_id, row,
                             hooks::script_check_sync(tbl_registrations.get(row, col::registrations::user_agent), false), str(),
                             str());
}

// Outbound numbers of an account of the domain, by its administrators.
void on_add_outbound(tcp_connection& c, web_session&)
{
    if (!is_domain_admin_of_connection(c))
        return;
    const str user = field(c, "user");
    const int account = user.to_int();
    if (account <= 0 || tbl_users.get(account, col::users::domain).to_int() != c.domain_id)
        return;
    const str numbers = field(c, "number");
    for (int i = 0;; i++) {
        const str number = numbers.word(i, str(" "));
        if (number.is_empty())
            return;
        const str global = to_global_number(c.domain_id, number);
        if (tbl_outbounds.find_first_2col(col::outbounds::user, user, col::outbounds::number, global)) {
            PBX_LOG_DOMAIN(fac_webserver, 6, c.domain_id, "The number %s already exists under outbound table for %s",
                           format_arg_str(global), format_arg_str(get_account_name_addr(account)));
            continue;
        }
        const int row = tbl_outbounds.new_row(false);
        if (row == 0)
            return;
        tbl_outbounds.set(row, col::outbounds::number, global, false);
        tbl_outbounds.set(row, col::outbounds::user, user, true);
    }
}

void on_savepnp(tcp_connection& c, web_session&)
{
    save_pnp_parameters(c.params);
}

void on_importcert(tcp_connection& c, web_session&)
{
    import_certificate_form(c.params);
}

void on_deletecert(tcp_connection& c, web_session&)
{
    delete_certificate_row(field(c, "deletecert").to_int());
}

void on_templates(tcp_connection& c, web_session& s)
{
    store_page_template(c, s);
}

void on_editdomain(tcp_connection& c, web_session& s)
{
    save_domain_form(c, s);
}

void on_clearlog(tcp_connection& c, web_session& s)
{
    clear_log_form(s, field(c, "clearlog"));
}

void on_testemail(tcp_connection&, web_session&)
{
    send_test_email();
}

void on_trunkreg(tcp_connection& c, web_session&)
{
    reregister_trunk_form(c, field(c, "trunkreg"));
}

void on_domaindel(tcp_connection& c, web_session&)
{
    delete_domain_alias_form(field(c, "domaindel"));
}

void on_gotodomain(tcp_connection& c, web_session& s)
{
    go_to_domain(c, s, field(c, "gotodomain"));
}

void on_domainedit(tcp_connection& c, web_session& s)
{
    edit_domain(c, s, field(c, "domainedit"));
}

void on_addconf(tcp_connection& c, web_session& s)
{
    const int account = session_account(s);
    if (account > 0)
        create_conference_form(c.params, str(account, 1));
}

// The calendar link of the session's own account of the connection's
// domain.
void on_activesync(tcp_connection& c, web_session& s)
{
    const int account = own_account_of_domain(c, s);
    if (account)
        start_activesync_link(str(c.domain_id, 1), str(account, 1), "post_file");
}

void on_sendim(tcp_connection& c, web_session& s)
{
    send_instant_messages(c.params, c.domain_id, c.account_id, s);
}

void on_welcome(tcp_connection& c, web_session& s)
{
    send_welcome_form(c, s);
}

void on_send_cdr(tcp_connection& c, web_session&)
{
    send_cdr_form(c);
}

void on_pagedel(tcp_connection& c, web_session& s)
{
    const int account = session_account(s);
    if (account > 0)
        stop_paging_message(str(c.domain_id, 1), account, field(c, "pagedel").to_int());
}

void on_delete_conf(tcp_connection& c, web_session& s)
{
    delete_conference_form(c, s);
}

void on_save_dial(tcp_connection& c, web_session& s)
{
    save_dial_plan_form(s, c.params, is_admin_session(c));
}

// A trunk's settings are the domain administrator's.
void on_save_trunk(tcp_connection& c, web_session& s)
{
    if (is_domain_admin_of_connection(c))
        save_trunk_form(s, c.params, is_admin_session(c));
}

void on_dialplan_delete(tcp_connection& c, web_session&)
{
    delete_dial_plan_of_domain(c.domain_id, field(c, "dialplandel").to_int());
}

void on_dialentry_delete(tcp_connection& c, web_session&)
{
    delete_dial_plan_entry_of_domain(c.domain_id, field(c, "dialentrydel").to_int());
}

void on_search_adrbook(tcp_connection& c, web_session& s)
{
    s.value(str("search")) = field(c, "search");
    s.value(str("maxlen")) = field(c, "maxlen");
}

void on_clear_callport(tcp_connection& c, web_session&)
{
    clear_call_port(field(c, "port").to_int());
}

// Below the administrator levels only a dial plan of the session's domain
// or a global one may be chosen.
void on_dialplan_edit(tcp_connection& c, web_session& s)
{
    const str plan = field(c, "dialplanedit");
    if (!is_admin_level(s)) {
        const int row = plan.to_int();
        if (!tbl_dial_plan.row_exists(row))
            return;
        const str owner = tbl_dial_plan.get(row, col::dial_plan::domain);
        const bool global = tbl_dial_plan.get(row, col::dial_plan::global).equals("true") || owner.to_int() == 0;
        if (!global && owner.to_int() != c.domain_id)
            return;
    }
    s.value(str("dialplan")) = plan;
}

void on_edit_texts(tcp_connection& c, web_session& s)
{
    s.value(str("editmode")) = field(c, "editmode");
    download_dictionary();
}

void on_domain_log_level(tcp_connection& c, web_session& s)
{
    save_domain_log_levels(c.params, s);
}

// The kinds in the order they are tested.
const form_kind form_kinds[] = {
    {"save", presence_button, dispatch_admin, on_save},
    {"savetar", presence_button, dispatch_admin, nullptr, post_config_restore},
    {"savepnp", presence_button, dispatch_admin, on_savepnp},
    {"syncmacs", presence_button, dispatch_admin, on_syncmacs},
    {"importcert", presence_button, dispatch_admin, on_importcert},
    {"newmoh", presence_button, dispatch_admin, on_newmoh},
    {"editmoh", presence_field, dispatch_admin, on_editmoh},
    {"restart", presence_button, dispatch_admin, on_restart},
    {"dump", presence_button, dispatch_admin, on_dump},
    {"quickdump", presence_button, dispatch_admin, on_quick_dump},
    {"templates", presence_button, dispatch_none, on_templates},
    {"translation", presence_button, dispatch_none, on_translation},
    {"adddialplan", presence_button, dispatch_dial_plan, on_adddialplan},
    {"addtrunk", presence_button, dispatch_trunk, on_add_trunk},
    {"addconf", presence_button, dispatch_none, on_addconf},
    {"searchadrbook", presence_button, dispatch_none, on_search_adrbook},
    {"activesync", presence_button, dispatch_none, on_activesync},
    {"loadadrbook", presence_button, dispatch_none, on_load_adrbook},
    {"clear_callport", presence_button, dispatch_admin, on_clear_callport},
    {"deletecert", presence_button, dispatch_admin, on_deletecert},
    {"addacc", presence_button, dispatch_none, on_add_accounts},
    {"editdomain", presence_button, dispatch_none, on_editdomain},
    {"savedial", presence_button, dispatch_dial_plan, on_save_dial},
    {"savetrunk", presence_button, dispatch_none, on_save_trunk},
    {"addreg", presence_button, dispatch_none, on_add_registration},
    {"sendim", presence_button, dispatch_none, on_sendim},
    {"clearlog", presence_field, dispatch_admin, on_clearlog},
    {"clearreg", presence_field, dispatch_none, on_clearreg},
    {"welcome", presence_field, dispatch_none, on_welcome},
    {"testemail", presence_field, dispatch_admin, on_testemail},
    {"checksync", presence_field, dispatch_none, on_checksync},
    {"trunkreg", presence_field, dispatch_none, on_trunkreg},
    {"domaindel", presence_field, dispatch_admin, on_domaindel},
    {"gotodomain", presence_field, dispatch_admin, on_gotodomain},
    {"domainedit", presence_field, dispatch_admin, on_domainedit},
    {"dialplanedit", presence_field, dispatch_dial_plan, on_dialplan_edit},
    {"dialplandel", presence_field, dispatch_dial_plan, on_dialplan_delete},
    {"dialentrydel", presence_field, dispatch_dial_plan, on_dialentry_delete},
    {"send_cdr", presence_field, dispatch_none, on_send_cdr},
    {"sq", presence_field, dispatch_none, on_select_queue},
    {"msgdel", presence_field, dispatch_none, on_msgdel},
    {"pagedel", presence_field, dispatch_none, on_pagedel},
    {"delete_conf", presence_field, dispatch_none, on_delete_conf},
    {"sched_conf", presence_field, dispatch_none, nullptr, send_conference_invitation_form},
    {"load_conf", presence_field, dispatch_none, nullptr, send_conference_recording_form},
    {"delete_call", presence_field, dispatch_none, on_delete_call},
    {"delete_selected", presence_button, dispatch_account, on_delete_selected},
    {"reboot_selected", presence_button, dispatch_account, on_reboot_selected},
    {"disable_selected", presence_button, dispatch_account, on_disable_selected},
    {"enable_selected", presence_button, dispatch_account, on_enable_selected},
    {"disable_trunks", presence_button, dispatch_trunk, on_disable_trunks},
    {"enable_trunks", presence_button, dispatch_trunk, on_enable_trunks},
    {"white_list", presence_button, dispatch_none, on_adrbook_type<white_type>},
    {"black_list", presence_button, dispatch_none, on_adrbook_type<black_type>},
    {"clear_reg", presence_button, dispatch_none, on_admin_list_action<clear_reg_action>},
    {"remove_cellphone", presence_button, dispatch_none, on_admin_list_action<remove_cellphone_action>},
    {"remove_email", presence_button, dispatch_none, on_admin_list_action<remove_email_action>},
    {"remove_mac", presence_button, dispatch_none, on_admin_list_action<remove_mac_action>},
    {"delete_voicemail", presence_button, dispatch_none, on_delete_voicemail},
    {"delete_outbound", presence_button, dispatch_account, on_delete_outbound},
    {"reset_outbound", presence_button, dispatch_account, on_reset_outbound},
    {"edit_texts", presence_button, dispatch_admin, on_edit_texts},
    {"delete_dialplan", presence_button, dispatch_account, on_delete_dialplan},
    {"delete_domain", presence_button, dispatch_admin, on_delete_domain},
    {"domain_log_level", presence_button, dispatch_none, on_domain_log_level},
    {"acc_action", presence_field, dispatch_account, on_acc_action},
    {"addob", presence_button, dispatch_none, on_add_outbound},
    {"setloc", presence_button, dispatch_none, on_setloc},
};

bool is_present(tcp_connection& c, const form_kind& k)
{
    switch (k.presence) {
    case presence_button:
        return has_form_button(c.params, str(k.key));
    case presence_field:
        return has_form_field(c.params, str(k.key));
    default:
        PBX_LOG(fac_webserver, 1, "Form kind %s has no presence test", format_arg_cstr(k.key));
        return false;
    }
}

bool is_permitted(tcp_connection& c, const form_kind& k)
{
    switch (k.dispatch) {
    case dispatch_none:
        return true;
    case dispatch_admin:
        return is_admin_session(c);
    case dispatch_trunk:
        return may_edit_trunks(c);
    case dispatch_dial_plan:
        return may_edit_dial_plans(c);
    case dispatch_account:
        return may_edit_accounts(c);
    default:
        PBX_LOG(fac_webserver, 1, "Form kind %s has no permission test", format_arg_cstr(k.key));
        return false;
    }
}

// A browser says "cross-site" for a request that another site's page made;
// without an Origin to check, such a post (or a link with fields) may be a
// forgery riding on the session cookie.
bool is_cross_site_without_origin(tcp_connection& c)
{
    return c.headers.get_header(str("Sec-Fetch-Site"), ':', blanks).equals_nocase("cross-site") &&
           c.headers.get_header(str("Origin"), ':', blanks).is_empty();
}

} // namespace

void answer_form_page(tcp_connection& c, const str& page)
{
    str name = page;
    while (name.at(0) == '/')
        name = name.substr_from(1);
    if (name.is_empty() && has_web_session(c))
        name = find_web_session(c).value(str("reg_link"));
    serve_web_file(c, name, str(), 0, 0);
}

void import_translations(const str& content, const str& page, const str& language)
{
    const str file_key = strip_file_extension(page);
    str text = content;
    while (!text.is_empty()) {
        const str line = csv_next_line(text, ':');
        const int colon = line.find_char(':');
        if (colon <= 0)
            continue;
        set_translation(file_key, line.left(colon).trim(blanks), language, line.substr_from(colon + 1));
    }
    save_dictionary();
}

void post_file(tcp_connection& c, const str& path)
{
    if (has_web_session(c) && !is_cross_site_without_origin(c)) {
        web_session& s = find_web_session(c);
        for (const form_kind& k : form_kinds) {
            if (!is_present(c, k) || !is_permitted(c, k))
                continue;
            if (k.answer_handler != nullptr) {
                if (k.answer_handler(c, s))
                    return;
            } else {
                k.handler(c, s);
            }
            break;
        }
    } else if (has_web_session(c)) {
        PBX_LOG_DOMAIN(fac_webserver, 4, c.domain_id, "Cross-site form post to %s without Origin ignored",
                       format_arg_str(path));
    }
    answer_form_page(c, path);
}
