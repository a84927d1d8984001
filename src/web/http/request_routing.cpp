// Placeholder; see request_routing.h and SEAMS.md.
#include "web/http/request_routing.h"

#include "web/connection/error_pages.h"
#include "web/connection/tcp_connection.h"

void http_request_handler(tcp_connection& connection, const str& request)
{
    connection.http_version = request.word(2, str(" \r\n"));
    send_error_page(connection, str("404 Not Found"), str("Not found"), str());
    connection.session_id.clear();
}
