#include "web/http/standby_gate.h"

#include "core/format.h"
#include "core/log.h"
#include "system/failover.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_response.h"
#include "web/http/request_routing.h"

namespace {

bool is_read(const str& method)
{
    return method.equals("GET") || method.equals("HEAD") || method.equals("OPTIONS");
}

bool starts_with(const str& text, const str& prefix)
{
    return text.length() >= prefix.length() && text.left(prefix.length()).equals(prefix);
}

// The REST routes that stay open: the failover settings and the logins.
bool is_open_rest_route(const str& resource)
{
    for (const char* route : {"rest/system/failover", "rest/system/session", "rest/system/token"})
        if (resource.equals(route) || starts_with(resource, str(route) + str("/")))
            return true;
    return false;
}

bool may_change(tcp_connection& c, const http_request_parts& p, bool with_session)
{
    if (is_read(p.method))
        return false;
    if (starts_with(p.resource, str("rest/")))
        return !is_open_rest_route(p.resource);
    // The SOAP and JSON interfaces change tables whoever sends them.
    if (p.content_type.equals("text/xml") || p.content_type.equals("application/xml") ||
        p.content_type.equals("application/json"))
        return true;
    // Without a logged-in session a post is a login or a phone's request.
    return with_session && find_web_session(c).level != web_level_login;
}

} // namespace

bool refuse_standby_write(tcp_connection& c, const http_request_parts& p, bool with_session)
{
    if (!failover_blocks_writes() || !may_change(c, p, with_session))
        return false;
    PBX_LOG(fac_webserver, 2, "Refusing %s %s: this system is a failover standby and keeps no changes",
            format_arg_str(p.method), format_arg_str(p.resource));
    http_send_response_nocache(c, 503, str("Service Unavailable"), str("text/plain"),
                               str("This system is a failover standby: it keeps no changes until it takes over. "
                                   "Make the change on the primary system.\n"));
    return true;
}
