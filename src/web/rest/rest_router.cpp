// The route tables are data: one table per group, each entry naming the
// element it matches, how many elements after it the route needs, and a
// function that calls the handler with the values its route passes. A
// group whose element 1 matched is never left for another group, so every
// failure inside a group ends in the one 404 answer, after the access check
// on the domain or account the path names (a 403 for whoever may not see
// it, so that existing and missing names look alike).
#include "web/rest/rest_router.h"

#include "core/codec.h"
#include "core/csv_text.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_file.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_response.h"
#include "web/rest/acd_report.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin/recording_endpoints.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"
#include "web/rest/domain_objects.h"
#include "web/rest/rest_session.h"
#include "web/rest/rest_statistics.h"
#include "web/rest/web_logins.h"
#include "web/rest_users/account_aliases.h"
#include "web/rest_users/account_creation.h"
#include "web/rest_users/account_list.h"
#include "web/rest_users/acd_login.h"
#include "web/rest_users/acd_outbound.h"
#include "web/rest_users/acd_records.h"
#include "web/rest_users/acd_watch.h"
#include "web/rest_users/account_services.h"
#include "web/rest_users/adrbook.h"
#include "web/rest_users/domain_lists.h"
#include "web/rest_users/call_control.h"
#include "web/rest_users/greetings.h"
#include "web/rest_users/groups.h"
#include "web/rest_users/dictionary_help.h"
#include "web/rest_users/mailbox_list.h"
#include "web/rest_users/mailbox_message.h"
#include "web/rest_users/page_playback.h"
#include "web/rest_users/prompt_files.h"
#include "web/rest_users/service_dial.h"
#include "web/rest_users/sip_over_rest.h"
#include "web/rest_users/user_buttons.h"
#include "web/rest_users/user_lists.h"
#include "web/rest_users/app_tokens.h"
#include "web/rest_users/call_control.h"
#include "web/rest_users/call_history.h"
#include "web/rest_users/caller_id_policy.h"
#include "web/rest_users/chat_endpoints.h"
#include "web/rest_users/do_not_disturb.h"
#include "web/rest_users/fax_sending.h"
#include "web/rest_users/instant_messages.h"
#include "web/rest_users/mailbox_list.h"
#include "web/rest_users/mailbox_message.h"
#include "web/rest_users/outside_links.h"
#include "web/rest_users/sip_over_rest.h"
#include "web/rest_users/user_settings.h"

namespace {

const str blanks(" \t\r\n");

// One request as the handlers of a route receive it.
struct rest_call {
    tcp_connection& c;
    const str& method;
    const str& body;
    const str& content_type;
    const str& host;
    const str& query;
    const std::vector<str>& e;
    int domain = 0;
    int account = 0;
    // The element, or "" past the end of the path.
    const str& at(size_t i) const
    {
        static const str none;
        return i < e.size() ? e[i] : none;
    }
    // The media type of the Content-Type: before ";", lower-cased, trimmed.
    str media_type() const
    {
        const int semicolon = content_type.find_char(';');
        return (semicolon >= 0 ? content_type.left(semicolon) : content_type).to_lower().trim(blanks);
    }
};

// A route: the literal at the group's resource element, the number of
// elements it needs after that one, and the call of its handler.
struct rest_route {
    const char* name;
    int needs;
    void (*call)(const rest_call& r);
};

std::vector<str> list_of(const str& element)
{
    std::vector<str> items;
    for (int i = 0;; i++) {
        const str item = element.field(i, ',');
        if (item.is_empty())
            break;
        items.push_back(item);
    }
    return items;
}

// Elements 3 on of rest/domain/{d}/account/{a}/...: x is element 6.
const rest_route account_routes[] = {
    {"user_settings", 0, [](const rest_call& r) { rest_user_settings(r.c, r.domain, r.account, r.method, r.body, r.query); }},
    {"login_cred", 0, [](const rest_call& r) { rest_account_login_cred(r.c, r.domain, r.account, r.method, r.query); }},
    {"list", 1, [](const rest_call& r) { rest_user_list(r.c, r.domain, r.account, r.method, r.body, r.at(6)); }},
    {"image", 0, [](const rest_call& r) { rest_image(r.c, r.domain, r.account, r.method, r.body, r.query); }},
    {"update_cdrs", 0, [](const rest_call& r) { rest_update_cdrs(r.c, r.domain, r.account, r.method, r.body); }},
    {"msgtempl", 0, [](const rest_call& r) { rest_account_msgtempl(r.c, r.domain, r.account, r.method, r.body); }},
    {"acd_login", 0, [](const rest_call& r) { rest_acd_login(r.c, r.domain, r.account, r.method, r.body, r.query); }},
};

// rest/domain/{d}/...: x, y, z are elements 4, 5, 6.
const rest_route domain_routes[] = {
    {"config", 0, [](const rest_call& r) { rest_domain_config(r.c, r.domain, r.method, r.body); }},
    {"billing", 0, [](const rest_call& r) { rest_domain_billing(r.c, r.domain, r.method, r.body, r.query); }},
    {"parameters", 0, [](const rest_call& r) { rest_domain_parameters(r.c, r.domain, r.method, r.body, r.query); }},
    {"admin", 0, [](const rest_call& r) { rest_domain_admin(r.c, r.domain, r.method, r.body); }},
    {"settings", 0, [](const rest_call& r) { rest_domain_settings(r.c, r.domain, r.method, r.body); }},
    {"webtempl", 0, [](const rest_call& r) { rest_domain_webtempl(r.c, r.domain, r.method, r.body, r.query); }},
    {"cdrs", 0, [](const rest_call& r) { rest_cdrs(r.c, r.domain, 0, r.method, r.body, r.query); }},
    {"did", 0, [](const rest_call& r) { rest_domain_did(r.c, r.domain, r.method, r.body); }},
    {"user_settings", 0, [](const rest_call& r) { rest_domain_user_settings(r.c, r.domain, r.method, r.body, r.at(4)); }},
    {"domain_trunks", 0, [](const rest_call& r) { rest_domain_domain_trunks(r.c, r.domain, r.method, r.body, r.query); }},
    {"edit_trunk", 0, [](const rest_call& r) { rest_domain_edit_trunk(r.c, r.domain, r.method, r.body, r.at(4)); }},
    {"log", 0, [](const rest_call& r) { rest_domain_log(r.c, r.domain, r.method, r.body); }},
    {"cdr", 0, [](const rest_call& r) { rest_domain_cdr(r.c, r.domain, r.method, r.body, r.at(4), r.query); }},
    {"ringtones", 0, [](const rest_call& r) { rest_domain_ringtones(r.c, r.domain, r.method, r.at(4)); }},
    {"calls", 0, [](const rest_call& r) { rest_domain_calls(r.c, r.domain, r.method, r.body, r.query); }},
    {"credit", 0, [](const rest_call& r) { rest_domain_credit(r.c, r.domain, r.method, r.body, r.query); }},
    {"audiofiles", 0, [](const rest_call& r) { rest_domain_audiofiles(r.c, r.domain, r.method, r.body); }},
    {"audio", 0, [](const rest_call& r) { rest_domain_audio(r.c, r.domain, r.method, r.body, r.at(4)); }},
    {"wave", 2, [](const rest_call& r) { rest_domain_wave(r.c, r.domain, r.method, r.at(4), r.at(5), r.body); }},
    {"sms", 0, [](const rest_call& r) { rest_domain_sms(r.c, r.domain, r.method, r.body); }},
    {"pnp_dialplans", 0, [](const rest_call& r) { rest_domain_pnp_dialplans(r.c, r.domain, r.method, r.at(4)); }},
    {"weblogin", 0, [](const rest_call& r) { rest_domain_weblogin(r.c, r.domain, r.method, r.query); }},
    {"syncrpc", 0, [](const rest_call& r) { rest_domain_syncrpc(r.c, r.domain, r.method, r.body); }},
    {"registrations", 0, [](const rest_call& r) { rest_domain_registrations(r.c, r.domain, r.method, r.body); }},
    {"macs", 0, [](const rest_call& r) { rest_domain_macs(r.c, r.domain, r.method, r.body, r.query); }},
    {"check-sync", 0, [](const rest_call& r) { rest_domain_check_sync(r.c, r.domain, r.method, r.query); }},
    {"extensions", 0, [](const rest_call& r) { rest_domain_extensions(r.c, r.domain, r.method, r.query); }},
    {"dialplans", 0, [](const rest_call& r) { rest_domain_dialplans(r.c, r.domain, r.method, r.body, r.query); }},
    {"button_templates", 0,
     [](const rest_call& r) { rest_domain_button_templates(r.c, r.domain, 0, r.method, r.body, r.query); }},
    {"edit_dialplan", 0, [](const rest_call& r) { rest_domain_edit_dialplan(r.c, r.domain, r.method, r.body, r.query); }},
    {"adrbook", 0, [](const rest_call& r) { rest_domain_adrbook(r.c, r.domain, r.method, r.body, r.query); }},
    {"edit_adrbook", 0, [](const rest_call& r) { rest_domain_edit_adrbook(r.c, r.domain, r.method, r.body, r.at(4)); }},
    {"status", 0, [](const rest_call& r) { rest_domain_status(r.c, r.domain, r.method, r.body, r.at(4)); }},
    {"userlist", 0, [](const rest_call& r) { rest_domain_userlist(r.c, r.domain, r.method, r.body, r.at(4)); }},
    {"system_setting", 0,
     [](const rest_call& r) { rest_domain_system_setting(r.c, r.domain, r.method, r.body, r.at(4)); }},
    {"domain_action", 0, [](const rest_call& r) { rest_domain_action(r.c, r.domain, r.method, r.body); }},
    {"addacc", 0, [](const rest_call& r) { rest_domain_addacc(r.c, r.domain, r.method, r.body, r.at(4)); }},
    {"users", 0, [](const rest_call& r) { rest_domain_users(r.c, r.domain, r.method, r.body); }},
    {"srvflags", 0, [](const rest_call& r) { rest_domain_srvflags(r.c, r.domain, r.method, r.query); }},
    {"paging", 0, [](const rest_call& r) { rest_domain_paging(r.c, r.domain, r.method, r.query); }},
    {"callingcards", 0, [](const rest_call& r) { rest_domain_callingcards(r.c, r.domain, r.method, r.query); }},
    {"orbits", 0, [](const rest_call& r) { rest_domain_orbits(r.c, r.domain, r.method, r.query); }},
    {"acds", 0, [](const rest_call& r) { rest_domain_acds(r.c, r.domain, r.method, r.query); }},
    {"hunts", 0, [](const rest_call& r) { rest_domain_hunts(r.c, r.domain, r.method, r.query); }},
    {"conferences", 0, [](const rest_call& r) { rest_domain_conferences(r.c, r.domain, r.method, r.query); }},
    {"attendants", 0, [](const rest_call& r) { rest_domain_attendants(r.c, r.domain, r.method, r.query); }},
    {"ivrnodes", 0, [](const rest_call& r) { rest_domain_ivrnodes(r.c, r.domain, r.method, r.query); }},
    {"colines", 0, [](const rest_call& r) { rest_domain_colines(r.c, r.domain, r.method, r.query); }},
    {"location", 0, [](const rest_call& r) { rest_domain_location(r.c, r.domain, r.method, r.body); }},
    {"reghist", 0, [](const rest_call& r) { rest_domain_reghist(r.c, r.domain, r.method, r.query); }},
    {"stats", 0, [](const rest_call& r) { rest_domain_stats(r.c, r.domain, r.method, r.query); }},
    {"trunk-stats", 0, [](const rest_call& r) { rest_domain_trunk_stats(r.c, r.domain, r.method, r.query); }},
    {"locations", 0, [](const rest_call& r) { rest_domain_locations(r.c, r.domain, r.method, r.body, r.query); }},
    {"moh", 0, [](const rest_call& r) { rest_domain_moh(r.c, r.domain, r.method, r.body, r.query); }},
    {"demo", 0, [](const rest_call& r) { rest_domain_demo(r.c, r.domain, r.method, r.body, r.at(4)); }},
    {"recs", 0, [](const rest_call& r) { rest_recs(r.c, r.domain, 0, r.method, r.body, r.query); }},
    {"image", 0, [](const rest_call& r) { rest_image(r.c, r.domain, 0, r.method, r.body, r.query); }},
    {"actionurl_settings", 0,
     [](const rest_call& r) { rest_domain_actionurl_settings(r.c, r.domain, r.method, r.body); }},
    {"email", 0, [](const rest_call& r) { rest_domain_email(r.c, r.domain, r.method, r.body); }},
    {"groups", 0, [](const rest_call& r) { rest_user_groups(r.c, r.domain, 0, r.method, r.body, r.query); }},
    {"room", 2, [](const rest_call& r) { rest_domain_room(r.c, r.domain, r.method, r.body, r.at(4), r.at(5), r.at(6)); }},
    {"import", 0, [](const rest_call& r) { rest_domain_import(r.c, r.domain, r.method, r.body, r.query); }},
};

// rest/system/...: x, y, z are elements 3, 4, 5.
const rest_route system_routes[] = {
    {"config", 0, [](const rest_call& r) { rest_system_config(r.c, r.method, r.body); }},
    {"token", 0, [](const rest_call& r) { rest_system_token(r.c, r.method, r.body, r.query); }},
    {"failover", 0, [](const rest_call& r) { rest_system_failover(r.c, r.method, r.body); }},
    {"administrators", 0, [](const rest_call& r) { rest_system_administrators(r.c, r.method, r.body); }},
    {"certs", 0, [](const rest_call& r) { rest_system_certs(r.c, r.method, r.body, r.query); }},
    {"billing", 0, [](const rest_call& r) { rest_system_billing(r.c, r.method, r.body, r.query); }},
    {"mongodb", 0, [](const rest_call& r) { rest_system_mongodb(r.c, r.method, r.body, r.query); }},
    {"translation", 2,
     [](const rest_call& r) { rest_system_translation(r.c, r.method, r.body, r.at(3), list_of(r.at(4))); }},
    {"audiofiles", 0, [](const rest_call& r) { rest_system_audiofiles(r.c, r.method, r.body); }},
    {"log", 0, [](const rest_call& r) { rest_system_log(r.c, r.method, r.body); }},
    {"textedit", 0, [](const rest_call& r) { rest_system_textedit(r.c, r.method, r.body, r.query); }},
    {"script", 0, [](const rest_call& r) { rest_system_script(r.c, r.method, r.body, r.query); }},
    {"sms", 0, [](const rest_call& r) { rest_system_sms(r.c, r.method, r.body); }},
    {"dns", 0, [](const rest_call& r) { rest_system_dns(r.c, r.method, r.body); }},
    {"audiocache", 0, [](const rest_call& r) { rest_system_audiocache(r.c, r.method, r.body); }},
    {"location", 0, [](const rest_call& r) { rest_system_location(r.c, r.method, r.body, r.query); }},
    {"stats", 0, [](const rest_call& r) { rest_system_stats(r.c, r.method, r.query); }},
    {"pagetemplate", 1, [](const rest_call& r) { rest_system_pagetemplate(r.c, r.method, r.body, r.at(3)); }},
    {"pagedefault", 1, [](const rest_call& r) { rest_system_pagedefault(r.c, r.method, r.body, r.at(3)); }},
    {"usage", 0, [](const rest_call& r) { rest_system_usage(r.c, r.method, r.body); }},
    {"visibility", 0, [](const rest_call& r) { rest_system_visibility(r.c, r.method, r.query); }},
    {"css", 0, [](const rest_call& r) { rest_system_css(r.c, r.method); }},
    {"domains", 0, [](const rest_call& r) { rest_system_domains(r.c, r.method, r.body, r.at(3)); }},
    {"parameters", 0, [](const rest_call& r) { rest_system_parameters(r.c, r.method, r.body); }},
    {"ringtones", 0, [](const rest_call& r) { rest_system_ringtones(r.c, r.method, r.at(3)); }},
    {"webtempl", 0, [](const rest_call& r) { rest_system_webtempl(r.c, r.method, r.body, r.query); }},
    {"swupdate", 0, [](const rest_call& r) { rest_system_swupdate(r.c, r.method, r.body); }},
    {"trunks", 0, [](const rest_call& r) { rest_system_trunks(r.c, r.method, r.body); }},
    {"cdr", 0, [](const rest_call& r) { rest_system_cdr(r.c, r.method, r.body, r.at(3)); }},
    {"csta", 0, [](const rest_call& r) { rest_system_csta(r.c, r.method, r.body, r.query); }},
    {"cdrs", 0, [](const rest_call& r) { rest_cdrs(r.c, 0, 0, r.method, r.body, r.query); }},
    {"pcap", 0, [](const rest_call& r) { rest_system_pcap(r.c, r.method, r.body, r.query); }},
    {"domaininfo", 0, [](const rest_call& r) { rest_system_domaininfo(r.c, r.method, r.body); }},
    {"getip", 0, [](const rest_call& r) { rest_system_getip(r.c, r.method, r.body, r.at(3), r.at(4)); }},
    {"prov_phones", 0, [](const rest_call& r) { rest_system_prov_phones(r.c, r.method, r.body); }},
    {"http", 0, [](const rest_call& r) { rest_system_http(r.c, r.method, r.body); }},
    {"did", 0, [](const rest_call& r) { rest_system_did(r.c, r.method, r.body); }},
    {"users", 0, [](const rest_call& r) { rest_system_users(r.c, r.method, r.body); }},
    {"localization", 0, [](const rest_call& r) { rest_system_localization(r.c, r.method, r.body, r.at(3)); }},
    {"numbers", 0, [](const rest_call& r) { rest_system_numbers(r.c, r.method, r.body); }},
    {"session", 0, [](const rest_call& r) { rest_system_session(r.c, r.method, r.body, r.host); }},
    {"weblogin", 0, [](const rest_call& r) { rest_system_weblogin(r.c, r.method, r.query); }},
    {"guestlogin", 0, [](const rest_call& r) { hooks::script_guest_login(r.c.id, r.body); }},
    {"image", 0, [](const rest_call& r) { rest_image(r.c, 0, 0, r.method, r.body, r.query); }},
    {"moh", 0, [](const rest_call& r) { rest_system_moh(r.c, r.method, r.body, r.query); }},
    {"recs", 0, [](const rest_call& r) { rest_recs(r.c, 0, 0, r.method, r.body, r.query); }},
    {"audio", 0, [](const rest_call& r) { rest_system_audio(r.c, r.method, r.body, r.at(3)); }},
    {"status", 0, [](const rest_call& r) { rest_system_status(r.c, r.method, r.body, r.at(3)); }},
    {"langedit", 0, [](const rest_call& r) { rest_system_langedit(r.c, r.method, r.body, r.at(3)); }},
    {"syncrpc", 0, [](const rest_call& r) { rest_system_syncrpc(r.c, r.method, r.body); }},
    {"testemail", 0, [](const rest_call& r) { rest_system_testemail(r.c, r.method, r.body); }},
    {"access", 0, [](const rest_call& r) { rest_system_access(r.c, r.method, r.body, r.query); }},
    {"wave", 2, [](const rest_call& r) { rest_system_wave(r.c, r.method, r.at(3), r.at(4), r.body); }},
    // The last element present is always the third text.
    {"dict", 0,
     [](const rest_call& r) {
         switch (r.e.size() < 6 ? r.e.size() : 6) {
         case 3:
             rest_system_dict(r.c, r.method, r.body, str(), str(), str());
             break;
         case 4:
             rest_system_dict(r.c, r.method, r.body, r.at(3), str(), str());
             break;
         case 5:
             rest_system_dict(r.c, r.method, r.body, r.at(3), str(), r.at(4));
             break;
         case 6:
             rest_system_dict(r.c, r.method, r.body, r.at(3), r.at(4), r.at(5));
             break;
         default:
             PBX_LOG(fac_webserver, 1, "REST: dict route with %d elements", format_arg_int(int(r.e.size())));
             http_send_response_nocache(r.c, 404, str("Not Found"), str(), str());
             break;
         }
     }},
    {"help", 2, [](const rest_call& r) { rest_system_help(r.c, r.method, r.body, r.at(3), list_of(r.at(4))); }},
};

// rest/user/{u}/... for an extension: x, y, z are elements 4, 5, 6.
const rest_route user_routes[] = {
    {"messages", 0, [](const rest_call& r) { rest_user_messages(r.c, r.account, r.method, r.body, r.query); }},
    {"greetings", 0, [](const rest_call& r) { rest_user_greetings(r.c, r.account, r.method, r.at(4), r.body); }},
    {"wallboard", 0, [](const rest_call& r) { rest_user_wallboard(r.c, r.account, r.method, r.at(4), r.body); }},
    {"parameters", 0, [](const rest_call& r) { rest_user_parameters(r.c, r.account, r.method, r.body, r.query); }},
    {"acdcalls", 0, [](const rest_call& r) { rest_user_acdcalls(r.c, r.account, r.method, r.body, r.query); }},
    {"acdcdr", 0, [](const rest_call& r) { rest_user_acdcdr(r.c, r.account, r.method, r.body, r.query); }},
    {"acdinfo", 0, [](const rest_call& r) { rest_user_acdinfo(r.c, r.account, r.method, r.body, r.query); }},
    {"log", 0, [](const rest_call& r) { rest_user_log(r.c, r.account, r.method); }},
    {"calls", 0, [](const rest_call& r) { rest_user_calls(r.c, r.account, r.method, r.body, r.query); }},
    {"groups", 0,
     [](const rest_call& r) {
         rest_user_groups(r.c, get_account_domain(r.account), r.account, r.method, r.body, r.query);
     }},
    {"cdrs", 0,
     [](const rest_call& r) { rest_cdrs(r.c, get_account_domain(r.account), r.account, r.method, r.body, r.query); }},
    {"stats", 0, [](const rest_call& r) { rest_user_stats(r.c, r.account, r.method, r.query); }},
    {"starcodes", 0, [](const rest_call& r) { rest_user_starcodes(r.c, r.account, r.method); }},
    {"orbits", 0, [](const rest_call& r) { rest_user_orbits(r.c, r.account, r.method, r.body); }},
    {"srvflags", 0, [](const rest_call& r) { rest_user_srvflags(r.c, r.account, r.method, r.query, r.body); }},
    {"generated", 0, [](const rest_call& r) { rest_user_generated(r.c, r.account, r.method, r.body, r.query); }},
    {"history", 0, [](const rest_call& r) { rest_user_history(r.c, r.account, r.method, r.body, r.query); }},
    {"chat", 0,
     [](const rest_call& r) { rest_user_chat(r.c, r.account, r.method, r.body, r.content_type, r.query); }},
    {"chat-history", 0, [](const rest_call& r) { rest_user_chat_history(r.c, r.account, r.method, r.query); }},
    {"im", 0, [](const rest_call& r) { rest_user_im(r.c, r.account, r.method, r.query, r.body); }},
    {"sip", 0, [](const rest_call& r) { rest_user_sip(r.c, r.account, r.method, r.body, r.query); }},
    {"adrbook", 0, [](const rest_call& r) { rest_user_adrbook(r.c, r.account, r.method, r.body, r.query); }},
    {"pnp", 0, [](const rest_call& r) { rest_user_pnp(r.c, r.account, r.method, r.body); }},
    {"buttons", 0, [](const rest_call& r) { rest_user_buttons(r.c, r.account, r.method, r.body); }},
    {"button_templates", 0,
     [](const rest_call& r) {
         rest_domain_button_templates(r.c, get_account_domain(r.account), r.account, r.method, r.body, r.query);
     }},
    {"pwhist", 0, [](const rest_call& r) { rest_user_pwhist(r.c, r.account, r.method, r.query); }},
    {"check-sync", 0, [](const rest_call& r) { rest_user_check_sync(r.c, r.account, r.method, r.query); }},
    {"ani", 0, [](const rest_call& r) { rest_user_ani(r.c, r.account, r.method, r.body); }},
    {"syncrpc", 0, [](const rest_call& r) { rest_user_syncrpc(r.c, r.account, r.method, r.body); }},
    {"registration", 0, [](const rest_call& r) { rest_user_registration(r.c, r.account, r.method, r.query, r.body); }},
    {"reghist", 0, [](const rest_call& r) { rest_user_reghist(r.c, r.account, r.method, r.query); }},
    {"syslog", 0, [](const rest_call& r) { rest_user_syslog(r.c, r.account, r.method); }},
    {"webtempl", 0, [](const rest_call& r) { rest_user_webtempl(r.c, r.account, r.method, r.body, r.query); }},
    {"fax", 0, [](const rest_call& r) { rest_user_fax(r.c, r.account, r.method, r.body, r.query); }},
    {"ringtones", 0, [](const rest_call& r) { rest_user_ringtones(r.c, r.account, r.method, r.at(4)); }},
    {"dnd", 0, [](const rest_call& r) { rest_user_dnd(r.c, r.account, r.method, r.body, r.query); }},
    {"message", 1,
     [](const rest_call& r) {
         rest_user_message(r.c, r.account, r.method, r.at(4), r.at(5), r.at(6), r.body, r.query);
     }},
    {"accounts", 0,
     [](const rest_call& r) {
         rest_user_accounts(r.c, get_account_domain(r.account), r.account, r.method, r.body, r.query);
     }},
    {"acd", 0, [](const rest_call& r) { rest_user_acd(r.c, r.account, r.method, r.body); }},
};

const rest_route attendant_routes[] = {
    {"settings", 0, [](const rest_call& r) { rest_attendant_settings(r.c, r.account, r.method, r.body); }},
    {"wave", 1, [](const rest_call& r) { rest_attendant_wave(r.c, r.account, r.at(4), r.method, r.body); }},
};
const rest_route ivrnode_routes[] = {
    {"settings", 0, [](const rest_call& r) { rest_ivrnode_settings(r.c, r.account, r.method, r.body); }},
    {"dial", 1, [](const rest_call& r) { rest_ivrnode_dial(r.c, r.account, r.method, r.at(4), r.query); }},
    {"wave", 0, [](const rest_call& r) { rest_ivrnode_wave(r.c, r.account, r.method, r.body); }},
};
const rest_route page_routes[] = {
    {"playback", 0, [](const rest_call& r) { rest_page_playback(r.c, r.account, r.method, r.body, r.query); }},
    {"wave", 0, [](const rest_call& r) { rest_page_wave(r.c, r.account, r.method, r.body); }},
};
const rest_route conference_routes[] = {
    {"list", 0, [](const rest_call& r) { rest_conference_list(r.c, r.account, r.method, r.body); }},
};
const rest_route acd_routes[] = {
    {"wallboard", 0, [](const rest_call& r) { rest_acd_wallboard(r.c, r.account, r.method); }},
    {"email", 0, [](const rest_call& r) { rest_acd_email(r.c, r.account, r.at(4), r.at(5)); }},
    {"recs", 0,
     [](const rest_call& r) { rest_recs(r.c, get_account_domain(r.account), r.account, r.method, r.body, r.query); }},
    {"cdr", 0, [](const rest_call& r) { rest_acd_cdr(r.c, r.account, r.method, r.body, r.query); }},
    {"stat", 0, [](const rest_call& r) { rest_acd_stat(r.c, r.account, r.method, r.body, r.query); }},
    {"outbound", 0, [](const rest_call& r) { rest_acd_outbound(r.c, r.account, r.method, r.body, r.query); }},
    {"wave", 1, [](const rest_call& r) { rest_acd_wave(r.c, r.account, r.at(4), r.method, r.body); }},
};
const rest_route hunt_routes[] = {
    {"dial", 1, [](const rest_call& r) { rest_hunt_dial(r.c, r.account, r.method, r.at(4)); }},
};

// Calls the route of the table whose name is element `at` and that has the
// elements it needs; false when none does.
template <size_t N>
bool dispatch(const rest_route (&table)[N], const rest_call& r, size_t at)
{
    if (at >= r.e.size())
        return false;
    const str& name = r.e[at];
    for (const rest_route& route : table)
        if (name.equals(route.name)) {
            if (r.e.size() < at + 1 + size_t(route.needs))
                return false;
            route.call(r);
            return true;
        }
    return false;
}

// The "id" of the connection's web session; 0 without a session.
int session_account(const tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    if (it == web_sessions.end())
        return 0;
    auto id = it->second.values.find(str("id"));
    return id == it->second.values.end() ? 0 : id->second.to_int();
}

int resolve_domain(const tcp_connection& c, const str& element)
{
    return element.equals("self") ? c.domain_id : find_domain_alias(element);
}

// A path that names no object, or no route of it: the access check on what
// it names answers first, so that a client without the right gets the same
// 403 for a name that exists and one that does not (true: answered);
// whoever may see the object gets the router's 404 (false).
bool refused_unless(rest_call& r, bool allowed)
{
    if (allowed)
        return false;
    http_send_response_nocache(r.c, 403, str("Permission Denied"), str(), str());
    return true;
}

// The domain an account address names (its part after "@"), whether the
// account exists or not; for "self" the session's.
int domain_named_by(const rest_call& r, const str& address)
{
    if (address.equals("self"))
        return r.c.domain_id;
    const int at = address.rfind(str("@"));
    return at >= 0 ? find_domain(address.substr_from(at + 1)) : 0;
}

bool route_domain(rest_call& r)
{
    r.domain = resolve_domain(r.c, r.e[2]);
    const bool found = r.domain > 0 && tbl_domains.row_exists(r.domain);
    if (!found || r.e.size() == 3) {
        // A default image for an unknown domain.
        if (r.e.size() >= 6 && r.e[5].equals("image")) {
            rest_image(r.c, 0, 0, r.method, r.body, r.query);
            return true;
        }
        return refused_unless(r, check_domain_admin(r.c, found ? r.domain : 0));
    }
    if (r.e[3].equals("account")) {
        if (r.e.size() < 5)
            return refused_unless(r, check_domain_admin(r.c, r.domain));
        r.account = r.e[4].equals("self") ? session_account(r.c) : find_account(r.domain, r.e[4]);
        // An account address of another domain than the path's is refused
        // as such, not answered as a path without route.
        if (r.account == 0 && find_account_by_address(r.e[4]) != 0) {
            http_send_response_nocache(r.c, 403, str("Permission Denied"), str(), str());
            return true;
        }
        if (r.account == 0)
            return refused_unless(r, check_domain_admin(r.c, r.domain));
        // "self" may name an account of another domain than the path's: the
        // handlers check access against the path's domain, so refuse it here.
        if (get_account_domain(r.account) != r.domain) {
            http_send_response_nocache(r.c, 403, str("Permission Denied"), str(), str());
            return true;
        }
        return dispatch(account_routes, r, 5) || refused_unless(r, check_account_access(r.c, r.account));
    }
    return dispatch(domain_routes, r, 3) || refused_unless(r, check_domain_admin(r.c, r.domain));
}

bool route_user(rest_call& r)
{
    r.account = r.e[2].equals("self") ? session_account(r.c) : find_account_by_address(r.e[2]);
    // Recordings are served for any account, whatever its type.
    if (r.e.size() >= 4 && r.e[3].equals("recs")) {
        rest_recs(r.c, get_account_domain(r.account), r.account, r.method, r.body, r.query);
        return true;
    }
    if (r.account == 0 || !is_extension(r.account))
        return refused_unless(
            r, check_domain_admin(r.c, r.account != 0 ? get_account_domain(r.account) : domain_named_by(r, r.e[2])));
    return dispatch(user_routes, r, 3) || refused_unless(r, check_account_access(r.c, r.account));
}

bool route_account_group(rest_call& r)
{
    const str& group = r.e[1];
    if (group.equals("account")) {
        r.account = find_account_by_address(r.e[2]);
        if (r.account == 0 || r.e.size() < 4 || !r.e[3].equals("alias"))
            return refused_unless(
                r, check_domain_admin(r.c, r.account != 0 ? get_account_domain(r.account) : domain_named_by(r, r.e[2])));
        rest_account_alias(r.c, r.account, r.method, r.body, r.media_type(), r.at(4));
        return true;
    }
    const bool self_allowed = group.equals("attendant");
    r.account = self_allowed && r.e[2].equals("self") ? session_account(r.c) : find_account_by_address(r.e[2]);
    if (r.account == 0)
        return refused_unless(r, check_domain_admin(r.c, domain_named_by(r, r.e[2])));
    bool routed = false;
    if (group.equals("attendant"))
        routed = is_attendant(r.account) && dispatch(attendant_routes, r, 3);
    else if (group.equals("ivrnode"))
        routed = is_ivrnode(r.account) && dispatch(ivrnode_routes, r, 3);
    else if (group.equals("page"))
        routed = is_hoot(r.account) && dispatch(page_routes, r, 3);
    else if (group.equals("conference"))
        routed = is_conference(r.account) && dispatch(conference_routes, r, 3);
    else if (group.equals("acd"))
        routed = is_acd(r.account) && dispatch(acd_routes, r, 3);
    else if (group.equals("hunt"))
        routed = is_hunt(r.account) && dispatch(hunt_routes, r, 3);
    return routed || refused_unless(r, check_domain_admin(r.c, get_account_domain(r.account)));
}

bool is_account_group(const str& group)
{
    for (const char* name : {"account", "attendant", "ivrnode", "page", "conference", "acd", "hunt"})
        if (group.equals(name))
            return true;
    return false;
}

// Selects and calls the route; false when none matches.
bool route(rest_call& r)
{
    if (r.e.empty() || !r.e[0].equals("rest") || r.e.size() < 3)
        return false;
    const str& group = r.e[1];
    if (group.equals("domain"))
        return route_domain(r);
    if (group.equals("system"))
        return dispatch(system_routes, r, 2);
    if (group.equals("user"))
        return route_user(r);
    if (is_account_group(group))
        return route_account_group(r);
    return false;
}

void log_request(const tcp_connection& c, const str& method, const str& path, const str& body, const str& query,
                 const std::vector<str>& elements)
{
    const int level = 8;
    const bool global = is_log_enabled(fac_webserver, level);
    const bool domain = c.domain_id > 0 && is_domain_log_enabled(fac_webserver, level, c.domain_id);
    if (!global && !domain)
        return;
    const bool long_body = body.length() > 4095;
    const str text = format(long_body ? "REST: %s %s%s%s..." : "REST: %s %s%s%s", format_arg_str(method),
                            format_arg_str(path), format_arg_str(str(query.is_empty() ? "" : "?")),
                            format_arg_str(loggable_rest_query(query)));
    const str extra = loggable_rest_body(elements, long_body ? body.left(4096) : body);
    if (global)
        log_add_message_global(fac_webserver, level, c.domain_id, text, extra);
    if (domain)
        log_add_message_domain(fac_webserver, level, c.domain_id, text, extra);
}

// An account CSV ("csv", "csv1" of the account creation) names passwords
// and PINs as its columns: their cells become fingerprints, the rest of
// the text is logged as it came.
str mask_secret_csv_columns(const str& csv)
{
    str text = csv;
    const char separator = csv_detect_separator(text);
    const str header = csv_next_line(text, separator);
    std::vector<bool> secret;
    bool any = false;
    for (str names = header; !names.is_empty();) {
        secret.push_back(is_secret_name(csv_next_field(names, separator).trim(blanks)));
        any = any || secret.back();
    }
    if (!any)
        return csv;
    str out = header;
    while (!text.is_empty()) {
        str line = csv_next_line(text, separator);
        out.append_char('\n');
        for (size_t i = 0; !line.is_empty(); i++) {
            const str field = csv_next_field(line, separator);
            if (i > 0)
                out.append_char(separator);
            out.append(csv_quote_field(i < secret.size() && secret[i] ? secret_fingerprint(field) : field, separator));
        }
    }
    return out;
}

void mask_secret_members(json_value& value, int depth)
{
    if (depth > 32)
        return;
    // A setting written as {"name":N,"value":V} (the user settings): the
    // value is as secret as N says, and the outside-service codes are too.
    if (value.kind == json_object && json_has_string(value, str("name")) && json_has_string(value, str("value"))) {
        const str name = json_get_string(value, str("name"));
        if (is_secret_name(name) || is_outside_link_setting(name))
            json_set_string(value, str("value"), secret_fingerprint(json_get_string(value, str("value"))));
    }
    for (auto& member : value.members) {
        if (is_secret_name(member.first) && member.second.kind == json_string)
            member.second.text = secret_fingerprint(member.second.text);
        else if ((member.first.equals("csv") || member.first.equals("csv1")) && member.second.kind == json_string)
            member.second.text = mask_secret_csv_columns(member.second.text);
        else
            mask_secret_members(member.second, depth + 1);
    }
    for (json_value& item : value.items)
        mask_secret_members(item, depth + 1);
}

} // namespace

std::vector<str> split_rest_path(const str& path)
{
    std::vector<str> elements;
    int start = 0;
    const int n = path.length();
    for (int i = 0; i <= n; i++) {
        if (i < n && path.data()[i] != '/')
            continue;
        if (i > start)
            elements.push_back(url_decode_form(path.substr(start, i - start), url_escapes_only));
        start = i + 1;
    }
    return elements;
}

str loggable_rest_body(const std::vector<str>& elements, const str& body)
{
    if (body.is_empty())
        return body;
    if (elements.size() >= 3 && elements[0].equals("rest") && elements[1].equals("system") &&
        (elements[2].equals("session") || elements[2].equals("token")))
        return secret_fingerprint(body);
    const str start = body.trim(blanks);
    if (start.is_empty() || (start.data()[0] != '{' && start.data()[0] != '['))
        return body;
    json_value value(body);
    if (value.kind != json_object && value.kind != json_array)
        return body;
    mask_secret_members(value, 0);
    return json_value_to_string(value);
}

str loggable_rest_query(const str& query)
{
    if (query.is_empty())
        return query;
    str out;
    int start = 0;
    const int n = query.length();
    for (int i = 0; i <= n; i++) {
        if (i < n && query.data()[i] != '&')
            continue;
        const str item = query.substr(start, i - start);
        const int equals = item.find_char('=');
        if (equals > 0 && is_secret_name(url_decode_form(item.left(equals), url_escapes_only)))
            out.append(item.left(equals + 1) + secret_fingerprint(item.substr_from(equals + 1)));
        else
            out.append(item);
        if (i < n)
            out.append_char('&');
        start = i + 1;
    }
    return out;
}

void handle_rest_request(tcp_connection& c, const str& method, const str& path, const str& body,
                         const str& content_type, const str& host, const str& query)
{
    if (method.equals("OPTIONS")) {
        answer_cors_preflight(c);
        return;
    }
    count_rest_request(path);
    // A cookie that a cross-site page sent along without saying where it
    // came from proves nothing: such a request counts as having no session.
    if (!c.session_id.is_empty() &&
        c.headers.get_header(str("Sec-Fetch-Site"), ':', blanks).equals_nocase("cross-site") &&
        c.headers.get_header(str("Origin"), ':', blanks).is_empty())
        c.set_session(str());
    const std::vector<str> elements = split_rest_path(path);
    log_request(c, method, path, body, query, elements);
    const rest_request_scope request_scope(method, path);
    resource_usage_scope scope("REST", path);
    // The login routes' answers carry session ids and tokens: their log
    // lines show a fingerprint.
    c.secret_answer = (elements.size() >= 3 && elements[0].equals("rest") && elements[1].equals("system") &&
                       (elements[2].equals("session") || elements[2].equals("token"))) ||
                      (elements.size() >= 6 && elements[0].equals("rest") && elements[1].equals("domain") &&
                       elements[5].equals("login_cred"));
    // A HEAD is answered as the GET would be; the connection leaves out
    // the body (tcp_connection::start_answer).
    static const str get("GET");
    rest_call r{c, method.equals("HEAD") ? get : method, body, content_type, host, query, elements};
    if (!route(r))
        http_send_response_nocache(c, 404, str("Not Found"), str(), str());
    c.secret_answer = false;
}
