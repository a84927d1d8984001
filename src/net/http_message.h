#pragma once
// The message texts of the outbound HTTP client, without connection state:
// cutting a URL into its parts, the request record with its defaults, the
// request as written on the wire (and its log copy with secrets masked), and
// the framing of a response in the received bytes (RFC 9112 section 6.3).
#include <cstdint>

#include "core/str.h"
#include "net/http_headers.h"

// Called once when a request ends: the request's context, its host text, its
// resource (the uploaded file's name, else the path), the status, the body
// and the response headers. The client's own statuses (404 no address, 408
// time-out, 500 no complete answer, 503 certificate mismatch) come with an
// empty body and no headers.
using webclient_callback = void (*)(const str& context, const str& host, const str& resource, int status,
                                    const str& body, const http_headers& headers);

// One outbound request; a plain value, copied into its host's queue.
struct webclient_request {
    str context;          // the caller's, handed back to the callback
    str host;             // name or address and port, as split_url gives it
    str path;             // request target: path and query, from "/"
    str log_path;         // the target as the logs show it
    str method;
    str body;
    http_headers headers; // sent in this order
    str body_file;        // a local file sent as the body (uploads)
    webclient_callback callback = nullptr;
    int32_t is_https = 0;
    int32_t log_domain = 0;          // also log to this domain's log when above 0
    int32_t attempts = 1;            // tries in all when the request times out
    int32_t connect_timeout = 15000; // ms from the start to the first answer bytes
    int32_t read_timeout = 15000;    // ms of silence allowed between answer pieces
    bool check_certificate = true;   // https: the certificate must name the host
    bool log_body = true;            // the first 8192 body bytes, and the answer's, go to the log
};

// The most bytes one answer may take, header block and body together (well
// inside what a str holds); a larger one is a framing error.
constexpr int64_t http_max_response_bytes = int64_t{256} << 20;
// The most bytes of a header block, and of one chunk-size or trailer line.
constexpr int http_max_header_bytes = 65536;

// Cuts an http or https URL (scheme compared without case) into the scheme
// ("http" or "https"), the host with its port and the path. A host without a
// port gets the scheme's default (":80", ":443"), an IPv6 literal keeps its
// brackets ("[::1]:80"), and a path that does not start with "/" gets one.
// For any other URL host and path come back empty and scheme is untouched.
void split_url(const str& url, str& scheme, str& host, str& path);

// The request as it goes on the wire, and its copy for the log: the log
// shows log_path as the target, masks the values of hidden headers and of
// credential and cookie headers with sixteen asterisks (an Authorization
// value keeps its scheme word) and carries at most the first 8192 bytes of
// the body (none unless log_body). Every request carries Content-Length
// (the body's length, else the size of body_file, else 0); body_file's
// content is in neither text.
void build_request_text(const webclient_request& request, str& wire, str& log);

// Whether method, host, path and headers are free of CR, LF and NUL, which
// would let the text of one field end the line it is written on.
bool request_is_clean(const webclient_request& request);

enum class http_parse_status {
    incomplete, // more bytes are needed; nothing was taken from the buffer
    complete,   // one answer was taken off the front of the buffer
    error,      // the answer's framing is broken or it was cut off
};

const char* http_parse_status_name(http_parse_status status);

// Takes the first answer off the front of buffer (RFC 9112 section 6.3):
// an answer to HEAD and the statuses 1xx, 204 and 304 end with their header
// block; Transfer-Encoding whose last coding is chunked is decoded (chunk
// sizes and the CR LF after each chunk are checked, trailer lines read and
// dropped); any other Transfer-Encoding, or no length at all, runs to the
// end of the connection; otherwise Content-Length (or its one-letter form
// "l") gives the length, and a value that is not a non-negative decimal
// number, or lines that disagree, are an error. closed says that the peer
// has ended the connection: an answer still incomplete then is an error.
// On complete, header_text holds the header block (status line and blank
// line included) and body the decoded body; on incomplete and error the
// buffer is unchanged and the outputs hold nothing that can be relied on.
http_parse_status parse_http_response(const str& method, str& buffer, bool closed, str& header_text, str& body);

// What is known of the first answer in a buffer that grows read by read,
// kept between reads so that a read costs only its own bytes: the header
// block is found and read once, and chunk-size lines are followed from
// where the last read stopped.
struct http_response_scan {
    int64_t header_end = 0;       // 0 until the header block is complete
    int64_t body_length = -1;     // Content-Length; -1 when not given
    bool chunked = false;
    bool to_close = false;        // the body runs to the end of the connection
    bool last_chunk = false;      // the zero-size chunk has been seen
    int64_t next_chunk = 0;       // the next chunk-size line, or the trailers
    int64_t chunk_total = 0;      // chunk bytes announced so far
};

// Decides cheaply whether parse_http_response can take the first answer
// now: incomplete when it would find the answer incomplete, complete when
// it would take it or fail (an answer larger than http_max_response_bytes
// is known as soon as its size is announced: Content-Length, a chunk-size
// line, or bytes that run to the end of the connection), so that an
// answer is parsed once, however many reads it takes. error: the buffer
// holds more than any answer may take on the wire (body limit plus
// http_max_header_bytes of framing) and the answer is still open. Start
// each answer with a fresh scan; the buffer may only grow at its end in
// between.
http_parse_status scan_http_response(const str& method, const str& buffer, bool closed, http_response_scan& scan);

// The status number of a header block: the second blank-separated field of
// its first line; 0 when that is no number.
int http_status_of(const str& header_text);
