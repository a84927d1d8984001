#pragma once
// A browser client's WebSocket connection for tests of what the system
// pushes to browsers: a real connection of the connection map, of kind
// WebSocket and logged in as an account, whose loopback peer the test reads.
//
// frames() asks the system to send the account one more frame, a marker,
// and reads until it arrives: everything before it is what was sent before
// the call, so "nothing was sent" needs no waiting time. The caller holds
// ctrl_run_mutex, as every sender of frames does.
#include <string>
#include <vector>

#include "net/connection/browser_clients.h"
#include "support/connection_test_peer.h"
#include "net/connection/tcp_connection.h"

class browser_client {
public:
    explicit browser_client(int account, int domain = 0)
    {
        id = next_connection_id++;
        tcp_connection& c = connection_map[id];
        c.id = id;
        c.account_id = account;
        c.domain_id = domain;
        opened = peer.connect(c);
        c.kind = connection_websocket;
        this->account = account;
    }
    ~browser_client() { connection_map.erase(id); }
    browser_client(const browser_client&) = delete;
    browser_client& operator=(const browser_client&) = delete;

    bool is_open() const { return opened; }

    // The text of every frame the account's connections were sent so far.
    const std::vector<std::string>& frames()
    {
        static const char* const marker = "\x01browser-client-marker";
        websocket_send_to_account(account, str(marker));
        for (;;) {
            std::string payload;
            if (!next_frame(payload))
                break;
            if (payload == marker)
                break;
            received.push_back(payload);
        }
        return received;
    }

private:
    // One unmasked server frame from the peer; false when none came within
    // a generous limit.
    bool next_frame(std::string& payload)
    {
        for (;;) {
            if (buffer.size() >= 2) {
                const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
                size_t length = b[1] & 0x7F, header = 2;
                if (length == 126 && buffer.size() >= 4) {
                    length = (size_t(b[2]) << 8) | b[3];
                    header = 4;
                } else if (length == 127 && buffer.size() >= 10) {
                    length = 0;
                    for (int i = 2; i < 10; i++)
                        length = (length << 8) | b[i];
                    header = 10;
                }
                if ((b[1] & 0x7F) < 126 || header > 2) {
                    if (buffer.size() >= header + length) {
                        payload = buffer.substr(header, length);
                        buffer.erase(0, header + length);
                        return true;
                    }
                }
            }
            if (peer.receive_some(buffer, 30000) <= 0)
                return false;
        }
    }

    connection_peer peer;
    int64_t id = 0;
    int account = 0;
    bool opened = false;
    std::string buffer;
    std::vector<std::string> received;
};
