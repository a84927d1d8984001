// Placeholder; see ftp_server.h and SEAMS.md.
#include "web/ftp/ftp_server.h"

#include "web/connection/tcp_connection.h"

void ftp_on_input(tcp_connection& connection)
{
    connection.input.clear();
}
