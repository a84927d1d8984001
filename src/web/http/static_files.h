#pragma once
// The web interface's files, served from the web file store: the 404 page,
// an expanded page template, "304 Not Modified" for a current copy, or the
// file with its modification time and a content type by its ending.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// Sends exactly one answer for the file (the request path without its
// leading "/"); domain and account pick the modified copies of a request
// without a session (0: the domain of the host).
void serve_web_file(tcp_connection& connection, const str& file_name, const str& if_modified_since, int domain,
                    int account);
// The content type by the file's ending (case-sensitive); never empty.
str mime_type_of(const str& file_name);
