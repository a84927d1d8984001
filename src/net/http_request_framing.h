#pragma once
// Framing of the HTTP requests a server receives on a byte stream (RFC 9112
// sections 2 to 7): where a request's head ends, how long its body is, and
// the chunked body decoded piece by piece as it arrives.
//
// A request whose framing two readers could see differently is refused,
// never guessed at, since a proxy in front of the server may have read it
// the other way (request smuggling): bare CR in the head, folded header
// lines, blanks before a field's colon, Content-Length values that differ
// or are no number, Transfer-Encoding beside Content-Length or in an
// HTTP/1.0 request, a coding other than a final "chunked", malformed chunk
// lines. How many Host fields a head has is counted for the server, which
// refuses what RFC 9112 section 3.2 does not allow (http_host_fault). The head handed on has CR LF line ends and one empty line at its
// end, so that whoever reads it after the framing finds the same end.
//
// Nothing here keeps a reference to the buffer it reads; results are str
// values that share its block.
#include <cstdint>

#include "core/str.h"
#include "net/framing.h"

// The longest head (request line and header fields with the empty line);
// a longer one is refused with 431.
constexpr int http_max_request_head = 65536;
// The longest chunk-size line (with its extensions) and trailer section.
constexpr int http_max_chunk_line = 4096;
constexpr int http_max_trailers = 8192;

struct http_request_head {
    frame_status status = frame_status::incomplete;
    // With refused: the status to answer (400, 413, 431, 501) and why, for
    // the log. The connection cannot be read past a refused head.
    int refusal = 0;
    const char* reason = "";
    // Bytes before the request line (blank lines between requests), and the
    // end of the head in the buffer; the body starts there.
    int begin = 0;
    int end = 0;
    // The head with CR LF line ends (a view of the buffer when it had
    // them), up to and with its empty line.
    str head;
    // The third word of the request line when it is a version text
    // ("HTTP/1.1"), else empty.
    str version;
    str expect;
    bool chunked = false;
    int64_t content_length = 0;  // 0 without the header; INT64_MAX when too long to count
    int host_fields = 0;
};

// RFC 9112 section 3.2: an HTTP/1.1 request names exactly one Host, and no
// request names two (a proxy in front may have used the other). HTTP/1.0
// may leave it out. Why a framed request head breaks that rule, or
// nullptr when it does not (a response's head neither).
const char* http_host_fault(const http_request_head& head);

// The head of the first request in the buffer. Incomplete while its empty
// line has not arrived (and it is not yet longer than max_head). A message
// whose first word begins with "HTTP/" is a response, whose line is not
// checked.
http_request_head frame_http_request_head(const str& buffer, int max_head = http_max_request_head);

// The head for a decoded chunked body: the same field lines without
// Transfer-Encoding and Content-Length, with "Content-Length: n" before the
// empty line.
str http_head_with_length(const str& head, int64_t length);

// A chunked body (RFC 9112 section 7.1) read as its bytes arrive, at most
// limit decoded bytes. Chunk extensions and trailer fields are read and
// dropped. Every line of the framing ends in CR LF.
class http_chunked_body {
public:
    explicit http_chunked_body(int64_t limit = 0) : limit_(limit) {}
    // Reads from buffer[from] on; answers how many bytes it used. Once
    // complete or refused it uses nothing more.
    int take(const str& buffer, int from);
    bool complete() const { return state_ == state_done; }
    bool refused() const { return state_ == state_refused; }
    // With refused: 400 for a broken framing, 413 for a body beyond the limit.
    int refusal() const { return refusal_; }
    const char* reason() const { return reason_; }
    const str& body() const { return body_; }

private:
    enum state { state_size, state_data, state_data_end, state_trailer, state_done, state_refused };
    void refuse(int code, const char* why)
    {
        state_ = state_refused;
        refusal_ = code;
        reason_ = why;
    }
    // A line ending in CR LF from from on: its end (the CR), -1 while it
    // has not arrived; refuses a line longer than most or a bare CR or LF.
    int line_end(const str& buffer, int from, int most);
    void read_size(const unsigned char* line, int length);

    int64_t limit_;
    state state_ = state_size;
    int64_t remaining_ = 0;  // bytes of the current chunk still to come
    int trailer_bytes_ = 0;
    int refusal_ = 0;
    const char* reason_ = "";
    str body_;
};
