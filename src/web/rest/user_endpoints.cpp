// Placeholders; see user_endpoints.h and SEAMS.md.
#include "web/rest/user_endpoints.h"

#include "web/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest_users/form_save.h"

int user_endpoints_seam_calls = 0;

namespace {

void not_routed(tcp_connection& c)
{
    user_endpoints_seam_calls++;
    http_send_response_nocache(c, 404, str("Not Found"), str(), str());
}

} // namespace

// Only the form save is built; the lists are not.
void rest_account_list(tcp_connection& c, int domain, int account, const str& method, const str& body, const str& x)
{
    if ((method.equals("POST") || method.equals("PUT")) && x.equals("saveform")) {
        rest_account_form_save(c, domain, account, body);
        return;
    }
    not_routed(c);
}

void rest_account_update_cdrs(tcp_connection& c, int, int, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_wave(tcp_connection& c, int, const str&, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_status(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_userlist(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_system_setting(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_domain_action(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_users(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_groups(tcp_connection& c, int, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_room(tcp_connection& c, int, const str&, const str&, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_wave(tcp_connection& c, const str&, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_dict(tcp_connection& c, const str&, const str&, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_help(tcp_connection& c, const str&, const str&, const str&, const std::vector<str>&)
{
    not_routed(c);
}

void rest_user_greetings(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_wallboard(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_acdcalls(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_acdcdr(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_acdinfo(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_log(tcp_connection& c, int, const str&)
{
    not_routed(c);
}

void rest_user_generated(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_pnp(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_user_buttons(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_user_pwhist(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_account_alias(tcp_connection& c, int, const str&, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_attendant_settings(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_attendant_wave(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_ivrnode_settings(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_ivrnode_dial(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_ivrnode_wave(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_page_playback(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_page_wave(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_conference_list(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_acd_wallboard(tcp_connection& c, int, const str&)
{
    not_routed(c);
}

void rest_acd_cdr(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_acd_stat(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_acd_outbound(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_acd_wave(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_hunt_dial(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}
