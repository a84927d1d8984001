#pragma once
// A stored file as the whole answer to a request. Main thread,
// ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// Sends the file (a name the system built itself) as "200 Ok" with the
// content type; false, and nothing sent, when the file is missing or empty.
bool http_send_file(tcp_connection& connection, const str& file_name, const str& content_type);
