#include "web/websocket/admin_channels.h"

#include <set>
#include <vector>

#include "core/format.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/connection/websocket_frame.h"
#include "web/rest/rest_access.h"

namespace {

constexpr int close_policy_violation = 1008;

// Whether the channel is open on a session whose administrator is gone.
bool is_channel_of_removed_admin(const tcp_connection& c)
{
    if (c.kind != connection_websocket || c.ws_closing || c.session_id.is_empty())
        return false;
    const auto it = web_sessions.find(c.session_id);
    return it != web_sessions.end() && !admin_session_holds(it->second);
}

void close_channel(tcp_connection& c)
{
    web_session& session = web_sessions.find(c.session_id)->second;
    log_web_session(session.value(str("login_domain")).to_int(), 4,
                    format("Websocket %d of the removed administrator %s closed", format_arg_int64(c.id),
                           format_arg_str(session.value(str("login_name")))));
    websocket_close(c, close_policy_violation);
}

} // namespace

void close_channels_of_removed_admins()
{
    // Several channels may share one session: the sessions end after the
    // walk.
    std::set<str> ended;
    for (auto& [id, c] : connection_map) {
        if (!is_channel_of_removed_admin(c))
            continue;
        close_channel(c);
        ended.insert(c.session_id);
    }
    for (const str& session : ended)
        remove_web_session(session);
}

bool close_channel_of_removed_admin(tcp_connection& c)
{
    if (!is_channel_of_removed_admin(c))
        return false;
    // The walk closes this channel with the others and ends their sessions.
    close_channels_of_removed_admins();
    return true;
}
