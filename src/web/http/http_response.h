#pragma once
// The builders of every HTTP answer: each composes the status line (the
// request's version as received, the code and the caller's reason), the
// header lines in a fixed order, the connection's pending cookies and CORS
// lines, and the body, deflated when the client accepts it and the body is
// worth it, and hands the answer to one send of the connection (head and
// body as two pieces, tcp_connection::send_parts).
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// The current time as a "Date" header value (IMF-fixdate).
str http_date();
// The status line in the request's version and the "Date" line, each
// ended by CR LF; status is the code and reason, as "200 Ok".
str status_head(const tcp_connection& connection, const char* status);
// One of the eight content types that may be deflated (exact text).
bool is_compressible_type(const str& content_type);
// "Server: PBX/<version> (<platform>)\r\n"
str server_line();
// The cookie lines (the pending cookies are used up) and the CORS lines.
str get_http_extra_headers(tcp_connection& connection);
// Whether the body is deflated for this connection: above the threshold, a
// compressible type and a client that accepts deflate.
bool should_deflate(const tcp_connection& connection, const str& content_type, const str& body, int threshold);

void http_send_response(tcp_connection& connection, int code, const str& reason, const str& content_type, const str& body);
// The same with "Cache-Control: no-cache"; the REST API's answer: logged,
// and a 2xx body is kept in last_response_body.
void http_send_response_nocache(tcp_connection& connection, int code, const str& reason, const str& content_type,
                                const str& body);
// The no-cache answer 200 of a body that a user or a peer gave, in the
// content type it came with (a chat attachment): "X-Content-Type-Options:
// nosniff" and "Content-Security-Policy: sandbox" keep a page or a picture
// with script in it from running in the system's web origin, where it
// would act with the session of whoever opens it.
void http_send_foreign_content(tcp_connection& connection, const str& content_type, const str& body);
void http_send_ok_response(tcp_connection& connection, const str& body, const str& content_type,
                           const str& last_modified, bool keep_alive);
// The head of that answer for a HEAD request (the body is the one a GET
// would get; it is not sent).
void http_send_head_response(tcp_connection& connection, const str& body, const str& content_type,
                             const str& last_modified, bool keep_alive);
void http_send_audio_header(tcp_connection& connection);
void http_send_audio_download_header(tcp_connection& connection, const str& file_name);
// "302 Moved Temporarily" to the location, one second later.
void http_send_redirect(tcp_connection& connection, const str& location);

// Text for HTML: & < > " ' as entities.
str html_escape(const str& text);
// A header value without CR and LF (a request-derived value cannot start
// a header line of its own).
str header_value(const str& text);
