// Placeholder; see error_pages.h and SEAMS.md.
#include "web/connection/error_pages.h"

#include "core/format.h"
#include "web/connection/tcp_connection.h"

void send_error_page(tcp_connection& connection, const str& status, const str&, const str&)
{
    connection.send(format("%s %s\r\nContent-Length: 0\r\n\r\n", format_arg_str(connection.http_version),
                           format_arg_str(status)));
}
