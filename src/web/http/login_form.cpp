// Placeholder; see login_form.h and SEAMS.md.
#include "web/http/login_form.h"

#include "web/connection/tcp_connection.h"
#include "web/http/request_helpers.h"
#include "web/http/request_routing.h"
#include "web/http/static_files.h"

void web_login_form(tcp_connection& c, const http_request_parts& parts, const str&)
{
    serve_web_file(c, parts.path, get_if_modified_since(c.headers), 0, 0);
    c.set_session(str());
}
