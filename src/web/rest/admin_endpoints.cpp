// Placeholders; see admin_endpoints.h and SEAMS.md.
#include "web/rest/admin_endpoints.h"

#include "web/connection/tcp_connection.h"
#include "web/http/http_response.h"

int admin_endpoints_seam_calls = 0;

namespace {

void not_routed(tcp_connection& c)
{
    admin_endpoints_seam_calls++;
    http_send_response_nocache(c, 404, str("Not Found"), str(), str());
}

} // namespace

void rest_domain_demo(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_translation(tcp_connection& c, const str&, const str&, const str&, const std::vector<str>&)
{
    not_routed(c);
}

void rest_system_script(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_pagetemplate(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_pagedefault(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_visibility(tcp_connection& c, const str&, const str&)
{
    not_routed(c);
}

void rest_system_css(tcp_connection& c, const str&)
{
    not_routed(c);
}

void rest_system_getip(tcp_connection& c, const str&, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_http(tcp_connection& c, const str&, const str&)
{
    not_routed(c);
}

void rest_system_localization(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_langedit(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}
