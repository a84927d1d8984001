#pragma once
// The answers of the connection server beside the general builders: the
// HTML error page of every refusal, the download answer of a body kept in
// the connection's pieces, and the deflate step of the static files.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// Answers with the status ("404 Not Found"), a heading and a text on an
// HTML page; heading and text are escaped for HTML (they often name what
// the request asked for). The connection stays open.
void send_error_page(tcp_connection& connection, const str& status, const str& heading, const str& text);
// Sends the connection's body pieces as a "200 Ok" answer of the type, as
// an attachment of that file name when it is not empty; the pieces are
// used up.
void send_download_response(tcp_connection& connection, const str& content_type, const str& file_name);
// Deflates the body in place and adds the encoding line to the head lines
// when it is longer than 256 bytes, of a compressible type and the client
// accepts deflate.
bool deflate_body_if_accepted(const tcp_connection& connection, const str& content_type, str& head_lines, str& body);
// Every double quote preceded by a backslash.
str escape_double_quotes(const str& text);
