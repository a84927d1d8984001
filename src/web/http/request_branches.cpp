// Placeholders; see request_branches.h and SEAMS.md.
#include "web/http/request_branches.h"

#include "web/connection/error_pages.h"
#include "web/connection/tcp_connection.h"
#include "web/http/http_response.h"

request_branches_seam_state request_branches_seam;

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

