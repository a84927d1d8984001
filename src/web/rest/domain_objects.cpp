// Placeholders; see domain_objects.h and SEAMS.md.
#include "web/rest/domain_objects.h"

#include "web/connection/tcp_connection.h"
#include "web/http/http_response.h"

int domain_objects_seam_calls = 0;

namespace {

void not_routed(tcp_connection& c)
{
    domain_objects_seam_calls++;
    http_send_response_nocache(c, 404, str("Not Found"), str(), str());
}

} // namespace

void rest_domain_billing(tcp_connection& c, int, const str&, const str&, const str&)
{
    not_routed(c);
}

void rest_domain_button_templates(tcp_connection& c, int, int, const str&, const str&, const str&)
{
    not_routed(c);
}

