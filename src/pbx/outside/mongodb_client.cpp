// The MongoDB client: OP_QUERY requests queued until their replies arrive.
#include "pbx/outside/mongodb_client.h"

#include <map>

#include "core/byte_order.h"
#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/ip_address.h"
#include "net/poll_set.h"

namespace {

constexpr int32_t op_reply = 1;
constexpr int32_t op_query = 2004;
constexpr int header_length = 16;
// How much of a message the request log lines show in hexadecimal.
constexpr int logged_bytes = 128;

std::map<str, mongodb_client>& connections()
{
    static std::map<str, mongodb_client> table;
    return table;
}

int32_t request_id_of(const str& message)
{
    return read_int32_le(message, 4);
}

// Writes the message, logged with its request id and its first bytes; it
// counts as written on this connection once the socket took it.
void write_request(mongodb_client& connection, const str& message, const char* what)
{
    const int32_t id = request_id_of(message);
    if (is_log_enabled(fac_general, 9))
        log_add_message_global(fac_general, 9, 0, format(what, format_arg_int(id)),
                               hex_encode(message.substr(0, message.length() < logged_bytes ? message.length()
                                                                                              : logged_bytes),
                                          false));
    if (connection.socket.send(message))
        connection.written.insert(id);
}

// The first queued message, unless this connection has written it already.
void write_first_unwritten(mongodb_client& connection, const char* what)
{
    if (!connection.pending.empty() && !connection.written.count(request_id_of(connection.pending.front())))
        write_request(connection, connection.pending.front(), what);
}

bool is_queued(const mongodb_client& connection, int32_t id)
{
    for (const str& message : connection.pending)
        if (request_id_of(message) == id)
            return true;
    return false;
}

// A reply answering the request id: queued messages up to it are dropped (the
// earlier ones unanswered), it counts as answered, and the next one goes out.
// A reply that answers no queued request (a stray or repeated one) is passed
// over: dropping the queue for it would lose every record waiting there.
void on_reply(mongodb_client& connection, int32_t response_to)
{
    PBX_LOG(fac_general, 9, "MongoDB: Reply ID %d", format_arg_int(response_to));
    if (!is_queued(connection, response_to)) {
        // One line at level 3 for the first of a connection's stray
        // replies; a server that keeps sending them is not let flood the log.
        PBX_LOG(fac_general, connection.stray_replies == 0 ? 3 : 9,
                "MongoDB: Reply to unknown request ID %d ignored, %d requests stay queued",
                format_arg_int(response_to), format_arg_size(connection.pending.size()));
        connection.stray_replies++;
        return;
    }
    while (!connection.pending.empty()) {
        const int32_t id = request_id_of(connection.pending.front());
        PBX_LOG(fac_general, 9, "MongoDB: Check pending request ID %d", format_arg_int(id));
        connection.pending.pop_front();
        connection.written.erase(id);
        if (id == response_to) {
            PBX_LOG(fac_general, 7, "MongoDB: Inserted ID %d", format_arg_int(id));
            connection.answered++;
            write_first_unwritten(connection, "MongoDB: Sending next request %d");
            return;
        }
    }
}

}  // namespace

int32_t read_int32_le(const str& bytes, int offset)
{
    if (offset < 0 || offset > bytes.length() - 4)
        return 0;
    return int32_t(load_le32(bytes.bytes() + offset));
}

mongodb_client& mongodb_connection_for(const str& key)
{
    return connections()[key];
}

void mongodb_connect(mongodb_client& connection, const str& host, int port)
{
    if (connection.connected)
        return;
    connection.written.clear();
    if (is_address_literal(host)) {
        connection.socket.connect(ip_address(parse_ip(host), port), true);
    } else {
        // A host name would read as 0.0.0.0; no connection is opened.
        connection.socket.close();
        PBX_LOG(fac_general, 3, "Could not set destination %s", format_arg_str(host));
    }
    connection.connected = true;
    if (!connection.pending.empty()) {
        PBX_LOG(fac_general, 9, "MongoDB: Send first request after connect");
        const str& first = connection.pending.front();
        if (connection.socket.send(first))
            connection.written.insert(request_id_of(first));
    }
}

str mongodb_local_address(mongodb_client& connection)
{
    return ip_to_string(connection.socket.get_local_address().ip, true);
}

void mongodb_query(mongodb_client& connection, const str& collection, const str& document)
{
    str body;
    append_le32(body, 0);  // flags
    body += collection;
    body += '\0';
    append_le32(body, 0);  // number to skip
    append_le32(body, 1);  // number to return
    body += document;
    str message;
    append_le32(message, int32_t(body.length() + header_length));
    append_le32(message, connection.next_request_id++);
    append_le32(message, 0);  // response to
    append_le32(message, op_query);
    message += body;
    mongodb_submit(connection, message);
}

void mongodb_submit(mongodb_client& connection, const str& message)
{
    if (connection.pending.size() >= mongodb_max_pending) {
        PBX_LOG(fac_general, 4, "MongoDB: %d pending requests, dropping latest",
                format_arg_size(connection.pending.size()));
        return;
    }
    connection.pending.push_back(message);
    if (connection.socket.has_output()) {
        PBX_LOG(fac_general, 9, "MongoDB: %d pending requests", format_arg_size(connection.pending.size()));
        return;
    }
    write_request(connection, message, "MongoDB: Sending request %d");
}

void mongodb_on_input(mongodb_client& connection, const str& bytes)
{
    connection.input += bytes;
    int used = 0;
    while (connection.input.length() - used >= header_length) {
        const int32_t length = read_int32_le(connection.input, used);
        if (length < header_length || length > mongodb_max_reply) {
            // The stream cannot be framed any further: start afresh.
            PBX_LOG(fac_general, 3, "MongoDB: Invalid reply length %d", format_arg_int(length));
            mongodb_lost_connection(connection);
            return;
        }
        if (connection.input.length() - used < length)
            break;
        if (read_int32_le(connection.input, used + 12) == op_reply)
            on_reply(connection, read_int32_le(connection.input, used + 8));
        used += length;
    }
    if (used > 0)
        connection.input = connection.input.substr_from(used);
}

std::vector<const mongodb_client*> mongodb_connection_list()
{
    std::vector<const mongodb_client*> out;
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

mongodb_client* find_mongodb_connection(const str& key)
{
    auto it = connections().find(key);
    return it == connections().end() ? nullptr : &it->second;
}

bool remove_mongodb_connection(const str& key)
{
    return connections().erase(key) != 0;
}

void mongodb_lost_connection(mongodb_client& connection)
{
    connection.socket.close();
    connection.input.clear();
    connection.written.clear();
    connection.connected = false;
    PBX_LOG(fac_general, 1, "MongoDB: Lost database connection");
}

str mongodb_status_json(const str& key, const mongodb_client& connection)
{
    return format("{\"id\":%j,\"request\":%j,\"connected\":%j,\"pending\":%j,\"input\":%j,\"sent\":%j}",
                  format_arg_str(key), format_arg_int(connection.next_request_id), format_arg_bool(connection.connected),
                  format_arg_size(connection.pending.size()), format_arg_int(connection.input.length()),
                  format_arg_int(connection.answered));
}

void mongodb_add_to_poll(poll_set& set)
{
    for (auto& [key, connection] : connections()) {
        // A connection without a descriptor (a host name, a refused connect,
        // a failed write) can never be read again: count it as lost, so that
        // the next mongodb_connect opens a new one instead of waiting forever.
        if (connection.connected && !connection.socket.is_open())
            mongodb_lost_connection(connection);
        if (connection.socket.is_open())
            set.add(connection.socket.get_fd(), true, connection.socket.has_output());
    }
}

void mongodb_serve(const poll_set& set, time_ns now)
{
    (void)now;
    for (auto& [key, connection] : connections()) {
        str bytes;
        if (!serve_polled_socket(connection.socket, set, bytes))
            continue;
        if (bytes.is_empty()) {
            PBX_LOG(fac_webserver, 8, "Connection closed on MongoDB");
            mongodb_lost_connection(connection);
        } else {
            mongodb_on_input(connection, bytes);
        }
    }
}
