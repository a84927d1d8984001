// Placeholders; see request_branches.h and SEAMS.md.
#include "web/http/request_branches.h"

#include "web/connection/error_pages.h"
#include "web/connection/tcp_connection.h"
#include "web/http/http_response.h"

request_branches_seam_state request_branches_seam;

namespace {

void not_found(tcp_connection& c)
{
    send_error_page(c, str("404 Not Found"), str("File was not found"), str());
}

} // namespace

void handle_rest_request(tcp_connection& c, const str&, const str&, const str&, const str&, const str&, const str&)
{
    request_branches_seam.rest++;
    http_send_response_nocache(c, 404, str("Not Found"), str("application/json"), str());
}

bool websocket_upgrade(tcp_connection&, const str&)
{
    request_branches_seam.upgrades++;
    return false;
}

void ajax_request(tcp_connection& c, const str&)
{
    request_branches_seam.ajax++;
    not_found(c);
}
