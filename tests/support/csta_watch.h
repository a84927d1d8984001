#pragma once
// A CSTA monitor for tests that observe events: an application session
// bound to a connection of the connection map that stays in the middle of a
// request, so every event written for the monitor waits in the
// connection's queue, where the test reads it back. Removes what it made.
// Control half: the caller holds what the code under test needs.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/str.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "services/csta/csta.h"

class csta_watch {
public:
    // A monitor of the account under the device name.
    csta_watch(int account, const std::string& device)
    {
        csta_init_session_table();
        static int64_t next_id = 0x7ff00000;
        connection_id = ++next_id;
        session_id = str(("csta-watch-" + std::to_string(connection_id)).c_str());
        tcp_connection& c = connection_map[connection_id];
        c.id = connection_id;
        c.csta_busy = true;
        web_sessions[session_id].value(str("tcp_socket")) = str(connection_id, 0);
        monitor = csta_session_table.new_row(false);
        csta_session_table.set(monitor, "i", session_id, save::later);
        csta_session_table.set(monitor, "u", str(account, 0), save::later);
        csta_session_table.set(monitor, "d", str(device.c_str()), save::later);
    }
    ~csta_watch()
    {
        if (csta_session_table.row_exists(monitor))
            csta_session_table.delete_row(monitor);
        web_sessions.erase(session_id);
        connection_map.erase(connection_id);
    }
    csta_watch(const csta_watch&) = delete;
    csta_watch& operator=(const csta_watch&) = delete;

    // The documents written since the last call, without their framing.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        std::list<str>& queue = connection_map[connection_id].csta_pending;
        for (const str& frame : queue)
            out.emplace_back(frame.data() + 8, size_t(frame.length() - 8));
        queue.clear();
        return out;
    }
    // How many documents wait to be taken.
    size_t waiting() { return connection_map[connection_id].csta_pending.size(); }
    // The root element names of take(), blank-separated.
    std::string take_names()
    {
        std::string names;
        for (const std::string& doc : take()) {
            const size_t open = doc.find("\r\n<") + 3;
            const size_t end = doc.find_first_of(" >", open);
            names += (names.empty() ? "" : " ") + doc.substr(open, end - open);
        }
        return names;
    }

    int64_t connection_id = 0;
    str session_id;
    int monitor = 0;
};
