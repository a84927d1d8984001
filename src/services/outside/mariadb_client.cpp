// MariaDB connection hooks; see mariadb_client.h.
#include "services/outside/mariadb_client.h"

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"

namespace {

never_destroyed<std::map<str, mariadb_connection>> connections_storage;

}  // namespace

std::map<str, mariadb_connection>& mariadb_connections = connections_storage.value;

void mariadb_on_input(mariadb_connection& connection, const str& bytes)
{
    // No request is ever sent, so no reply is awaited.
    connection.bytes_received += bytes.length();
    PBX_LOG(fac_general, 9, "MariaDB: %d bytes received, no request waits for them", format_arg_int(bytes.length()));
}

void mariadb_on_lost(mariadb_connection& connection)
{
    connection.socket.close();
}
