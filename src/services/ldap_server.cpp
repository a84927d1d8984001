// Placeholder; see ldap_server.h and SEAMS.md.
#include "services/ldap_server.h"

#include "web/connection/tcp_connection.h"

void ldap_handle_request(tcp_connection& connection)
{
    connection.input.clear();
}
