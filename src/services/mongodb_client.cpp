// Placeholder connections; see mongodb_client.h and SEAMS.md.
#include "services/mongodb_client.h"

#include <map>

#include "core/format.h"
#include "core/log.h"
#include "core/recent_list.h"

namespace {

std::map<str, mongodb_connection>& connections()
{
    static std::map<str, mongodb_connection> table;
    return table;
}

void put32(str& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out += char((v >> (8 * i)) & 0xff);
}

}  // namespace

mongodb_connection& mongodb_connection_for(const str& key)
{
    return connections()[key];
}

void mongodb_connect(mongodb_connection& connection, const str& host, int port)
{
    if (connection.connected)
        return;
    connection.host = host;
    connection.port = port;
    connection.connected = true;
}

str mongodb_local_address(const mongodb_connection&)
{
    return str();
}

void mongodb_query(mongodb_connection& connection, const str& collection, const str& document)
{
    if (connection.pending.size() >= 1000) {
        PBX_LOG(fac_general, 4, "MongoDB: %d pending requests, dropping latest",
                format_arg_int(int(connection.pending.size())));
        return;
    }
    str body;
    put32(body, 0);  // flags
    body += collection;
    body += '\0';
    put32(body, 0);  // number to skip
    put32(body, 1);  // number to return
    body += document;
    str message;
    put32(message, uint32_t(body.length() + 16));
    put32(message, uint32_t(connection.next_request_id++));
    put32(message, 0);
    put32(message, 2004);
    message += body;
    keep_recent(connection.pending);
    connection.pending.push_back(message);
    keep_recent(connection.documents);
    connection.documents.push_back(document);
    keep_recent(connection.collections);
    connection.collections.push_back(collection);
}

std::vector<const mongodb_connection*> mongodb_connection_list()
{
    std::vector<const mongodb_connection*> out;
    for (const auto& [key, connection] : connections())
        out.push_back(&connection);
    return out;
}

std::vector<str> mongodb_connection_keys()
{
    std::vector<str> out;
    for (const auto& [key, connection] : connections())
        out.push_back(key);
    return out;
}

mongodb_connection* find_mongodb_connection(const str& key)
{
    auto it = connections().find(key);
    return it == connections().end() ? nullptr : &it->second;
}

bool remove_mongodb_connection(const str& key)
{
    return connections().erase(key) != 0;
}

void mongodb_close(mongodb_connection& connection)
{
    connection.input.clear();
    connection.connected = false;
    PBX_LOG(fac_general, 4, "MongoDB: Lost database connection");
}

str mongodb_client_json(const mongodb_connection& connection, const str& key)
{
    return format("{\"id\":%j,\"request\":%j,\"connected\":%j,\"pending\":%j,\"input\":%j,\"sent\":%j}",
                  format_arg_str(key), format_arg_int(connection.next_request_id), format_arg_bool(connection.connected),
                  format_arg_size(connection.pending.size()), format_arg_int(connection.input.length()),
                  format_arg_int(connection.answered));
}
