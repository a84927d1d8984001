// Placeholders; see user_endpoints.h and SEAMS.md.
#include "web/rest/user_endpoints.h"

#include "web/connection/tcp_connection.h"
#include "web/http/http_response.h"

int user_endpoints_seam_calls = 0;

namespace {

void not_routed(tcp_connection& c)
{
    user_endpoints_seam_calls++;
    http_send_response_nocache(c, 404, str("Not Found"), str(), str());
}

} // namespace

void rest_user_settings(tcp_connection& c, int, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_account_login_cred(tcp_connection& c, int, int, const str&, const str&)
{
    not_routed(c);
}

void rest_account_msgtempl(tcp_connection& c, int, int, const str&, const str&)
{
    not_routed(c);
}

void rest_system_token(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_history(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_chat(tcp_connection& c, int, const str&, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_chat_history(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_user_im(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_ani(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_user_fax(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_dnd(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_accounts(tcp_connection& c, int, int, const str&, const str&, const str&)
{
    not_routed(c);
}

