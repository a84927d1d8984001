#include "net/connection/browser_clients.h"

#include "net/connection/tcp_connection.h"
#include "net/connection/websocket_frame.h"

bool websocket_send_to_account(int account, const str& text)
{
    bool sent = false;
    if (account == 0)
        return false;
    for (auto& [id, connection] : connection_map) {
        if (connection.kind != connection_websocket || connection.ws_closing || connection.account_id != account)
            continue;
        websocket_send(connection, 1, text);
        sent = true;
    }
    return sent;
}

void websocket_send_to_all(const str& text)
{
    // Sent as it is, unmasked, on every WebSocket connection of the map.
    const str frame = websocket_frame(1, text);
    for (auto& [id, connection] : connection_map)
        if (connection.kind == connection_websocket)
            connection.send(frame);
}

bool has_websocket_for_account(int account)
{
    if (account == 0)
        return false;
    for (auto& [id, connection] : connection_map) {
        if (connection.kind == connection_websocket && !connection.ws_closing && connection.account_id == account)
            return true;
    }
    return false;
}
