// Placeholder of the rest of the request chain; see request_routing.h and
// SEAMS.md: a GET or HEAD is answered with the web file of the path, any
// other request with the 404 page, and the session binding of the request
// ends as it does after every answered request.
#include "web/http/request_routing.h"

#include "web/connection/error_pages.h"
#include "web/connection/tcp_connection.h"
#include "web/http/request_helpers.h"
#include "web/http/static_files.h"

void http_request_continued(tcp_connection& c, const str&, const http_request_parts& parts)
{
    if (parts.method.equals("GET") || parts.method.equals("HEAD"))
        serve_web_file(c, parts.path, get_if_modified_since(c.headers), 0, 0);
    else
        send_error_page(c, str("404 Not Found"), str("File was not found"), str());
    c.session_id.clear();
}
