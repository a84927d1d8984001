#include "web/http/soap_json_posts.h"

#include "core/format.h"
#include "core/log.h"
#include "pbx/account/accounts.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "services/soap/soap_api.h"
#include "web/http/http_response.h"
#include "web/http/request_helpers.h"
#include "web/json_actions.h"
#include "web/rest/rest_access.h"

namespace {

str client_text(const tcp_connection& c)
{
    return ip_to_string(c.socket.get_peer_address().ip, true);
}

str authorization(const tcp_connection& c)
{
    return c.headers.get_header(str("Authorization"), ':', str(" \t\r\n"));
}

bool trusted(const tcp_connection& c)
{
    return is_trusted_client(c.socket.get_peer_address(), authorization(c));
}

// Whether an untrusted request's Basic credentials are a failed login that
// nothing has counted yet: the request prelude counts only a wrong password
// of an extension (and says so on the connection), so this counts the rest.
bool uncounted_basic_failure(const tcp_connection& c)
{
    return authorization(c).word(0, str(" ")).to_lower().equals("basic") && !c.basic_failure_counted;
}

} // namespace

bool soap_post(tcp_connection& c, const str&, const str& body)
{
    if (!trusted(c)) {
        PBX_LOG(fac_soap, 2, "SOAP: Request from untrusted IP address %s", format_arg_str(client_text(c)));
        if (uncounted_basic_failure(c))
            count_login_failure(c);
        return false;
    }
    int status = 200;
    str reason, answer;
    if (!body.is_empty()) {
        if (has_web_session(c)) {
            soap_receive_request(find_web_session(c), body, status, reason, answer);
        } else {
            PBX_LOG(fac_soap, 8, "SOAP: Request from IP address %s without a session", format_arg_str(client_text(c)));
            // Administrator of the host's domain for this call only; never
            // entered in the session map.
            web_session temporary;
            temporary.level = web_level_administrator;
            temporary.value(str("domain")) = str(find_domain(c.host), 0);
            soap_receive_request(temporary, body, status, reason, answer);
        }
    }
    http_send_response(c, status, reason, str(soap_content_type), answer);
    return true;
}

void json_post(tcp_connection& c, const str&, const str& body)
{
    PBX_LOG(fac_soap, 9, "Received JSON from %s", format_arg_str(client_text(c)));
    const int level = trusted(c) ? web_level_administrator : web_level_login;
    int status = 200;
    str reason("Ok"), answer;
    dispatch_json_action(c, level, body, status, reason, answer);
    http_send_response(c, status, reason, str("application/json"), answer);
}
