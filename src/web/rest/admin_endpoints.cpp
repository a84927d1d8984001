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

void rest_domain_parameters(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_webtempl(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_cdrs(tcp_connection& c, int, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_cdr(tcp_connection& c, int, const str&, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_ringtones(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_calls(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_audio(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_moh(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_recs(tcp_connection& c, int, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_import(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_billing(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_mongodb(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_parameters(tcp_connection& c, const str&, const str&)
{
    not_routed(c);
}

void rest_system_ringtones(tcp_connection& c, const str&, const str&)
{
    not_routed(c);
}

void rest_system_webtempl(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_swupdate(tcp_connection& c, const str&, const str&)
{
    not_routed(c);
}

void rest_system_trunks(tcp_connection& c, const str&, const str&)
{
    not_routed(c);
}

void rest_system_cdr(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_csta(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_pcap(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_moh(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_system_audio(tcp_connection& c, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_parameters(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_webtempl(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_user_ringtones(tcp_connection& c, int, const str&, const str&)
{
    not_routed(c);
}
