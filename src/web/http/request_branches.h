#pragma once
// The branches of the request routing that later parts of the connection
// server and the REST API build, each with its final name.
//
// Placeholders until those exist (SEAMS.md): see each one.
#include "core/str.h"

class tcp_connection;

// The REST router (subsystem 25). Placeholder: "404 Not Found" with an
// empty JSON body (no handler matches).
void handle_rest_request(tcp_connection& connection, const str& method, const str& path, const str& body,
                         const str& content_type, const str& host, const str& query);
// The WebSocket upgrade; true when it handled the request. Placeholder:
// never (the request goes on as a plain one).
bool websocket_upgrade(tcp_connection& connection, const str& request);

struct request_branches_seam_state {
    int rest = 0, app = 0, provisioning = 0, tftp = 0, upgrades = 0, soap = 0, json = 0, post_htm = 0, ajax = 0,
        call_control = 0;
};
extern request_branches_seam_state request_branches_seam;
