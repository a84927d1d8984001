#pragma once
// The web interface back end's JSON actions posted to the web server, run
// at a level (0 administrator ... 4 login) for the connection.
//
// Placeholder until the web interface back end exists (SEAMS.md): no action
// runs; the answer is status 404 "Not Found" with an empty body, and the
// levels asked for are kept.
#include <vector>

#include "core/str.h"

class tcp_connection;

void json_action_request(tcp_connection& connection, int level, const str& body, int& status, str& reason,
                         str& answer);
extern std::vector<int> json_action_levels;
