#pragma once
// The fixed names that request data is compared with: pages and files,
// session value keys, page-condition keywords, the dial-plan form's field
// prefixes and the web forms' buttons and bulk actions. Each is a constant
// text, compared by exact, case-sensitive equality; the branch a name
// selects lives with the code that compares it.

// Pages, files and keys of the request handling and the WebSocket channel.
namespace web_names {
constexpr const char* welcome_page = "welcome.htm";
constexpr const char* ajax_page = "ajax.htm";
constexpr const char* robots_file = "robots.txt";
constexpr const char* xml_type = "text/xml";
constexpr const char* system_archive = "pbx.tar";
constexpr const char* domain_archive = "domain.tar";
constexpr const char* admin_index = "reg_index.htm";
constexpr const char* domain_index = "dom_index.htm";
constexpr const char* user_index = "usr_index.htm";
constexpr const char* admin_prefix_key = "reg_prefix";
constexpr const char* domain_prefix_key = "dom_prefix";
constexpr const char* user_prefix_key = "usr_prefix";
constexpr const char* wrong_password_key = "wrong_password";
constexpr const char* admin_key = "admin";
constexpr const char* accounts_kind = "accounts";
constexpr const char* crm_kind = "sf";

// Keywords of the page conditions.
constexpr const char* condition_root = "root";
constexpr const char* condition_localhost = "localhost";
constexpr const char* condition_trunks = "trunks";
constexpr const char* condition_dialplans = "dialplans";
constexpr const char* condition_accounts = "accounts";
constexpr const char* condition_email_global = "email_global";
constexpr const char* condition_cdr_url_global = "cdr_url_global";
constexpr const char* condition_linux = "linux";
constexpr const char* condition_windows = "windows";
constexpr const char* condition_passedit = "passedit";
constexpr const char* condition_usr_change_watch = "usr_change_watch";
// Conditions that hold while the setting of the same name is not "false".
constexpr const char* user_change_conditions[] = {
    "usr_change_sippass", "usr_change_webpass", "usr_change_iac",   "usr_change_cfnat",
    "usr_change_mbe",     "usr_change_tumpu",   "usr_change_mnom",  "usr_change_mea",
    "usr_change_sammbe",  "usr_change_asam",    "usr_change_adrbook", "usr_del_recs",
};

// The dial-plan form names the fields of row N by these and N.
constexpr const char* dial_plan_field_prefixes[] = {"dpa", "dpb", "dpc", "dpd", "dpe", "dpf", "dpg", "dph", "dpz"};
// An image button is posted as its name followed by this.
constexpr const char* image_button_suffix = ".x";

// The web forms' buttons and bulk actions, in their order of definition.
constexpr const char* form_action_names[] = {
    "save", "adddialplan", "addtrunk", "activesync", "addadrbook", "searchadrbook", "addconf", "loadadrbook",
    "deletecert", "addacc", "editdomain", "savedial", "savetrunk", "sendim", "addreg", "savetar", "savepnp",
    "syncmacs", "newmoh", "restart", "dump", "quickdump", "templates", "translation", "importcert", "acc_action",
    "addob", "setloc", "clearlog", "clearreg", "welcome", "testemail", "checksync", "trunkreg", "domaindel",
    "gotodomain", "domainedit", "dialplanedit", "dialplandel", "delete_call", "delete_conf", "sched_conf",
    "load_conf", "msgdel", "pagedel", "editmoh", "send_cdr", "midnight_event", "sq", "delete_selected",
    "reboot_selected", "resync_selected", "disable_selected", "enable_selected", "dialentrydel", "disable_trunks",
    "enable_trunks", "white_list", "black_list", "clear_reg", "open_pnp", "remove_cellphone", "remove_email",
    "remove_mac", "reset_dnd", "adrbook_on", "adrbook_off", "delete_voicemail", "delete_dialplan", "delete_domain",
    "domain_log_level", "turnoff_vpa", "secure_extension", "welcome_email", "cleanup_ext", "clear_callport",
    "delete_vmail", "ext_type_hotel", "ext_type_class", "ext_type_none", "delete_outbound", "reset_outbound",
    "edit_texts",
};
// The account actions among them (the value of the posted "acc_action").
constexpr const char* account_action_names[] = {
    "reboot_selected", "open_pnp", "resync_selected", "remove_cellphone", "remove_email", "remove_mac",
    "clear_reg", "reset_dnd", "adrbook_on", "adrbook_off", "turnoff_vpa", "secure_extension", "welcome_email",
    "cleanup_ext", "delete_vmail", "ext_type_hotel", "ext_type_class", "ext_type_none",
};
} // namespace web_names
