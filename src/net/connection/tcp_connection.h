#pragma once
// The connections of the connection server: one tcp_connection per accepted
// TCP or TLS connection (and per connection a tunnel carries), held by
// value in connection_map under its id, in ascending id order. The control
// main loop reads and writes their sockets; on_input
// (web/connection/connection_input.h, reached through the hook
// connection_input) finds each one's protocol and runs HTTP, WebSocket,
// FTP, LDAP, CSTA and SIP over it. The connections live below the call
// logic, which reaches browsers and clients through them; what a
// connection's end means to the layers above reaches them through the
// connection hooks of core/hooks.h.
//
// A connection is also the request context of the request being answered
// (session, account, headers, parameters, cookies to set, download body).
// Such a context can be built outside the map, without a socket, for a
// request the system makes to itself: what is sent on it goes nowhere.
//
// Ownership: the map owns its connections from the accept until
// remove_connection; everybody else names a connection by its id and looks
// it up again (timers carry the id, never a reference).
//
// Concurrency: the map, next_connection_id and every connection are used
// only with ctrl_run_mutex held (main thread and job thread).
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>

#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/connection/body_stream.h"
#include "net/http_request_framing.h"
#include "net/inflate.h"
#include "net/tcp_socket.h"
#include "tls/tls_connection.h"
#include "net/connection/webrtc_call.h"

class listen_port;

// Protocol kinds of a connection.
enum connection_kind : int {
    connection_detect = 0,
    connection_http = 1,
    connection_csta = 2,
    connection_ftp = 3,
    connection_ftp_data = 4,
    connection_ldap = 5,
    connection_websocket = 6,
    connection_sip = 7,
    connection_tunnel = 8,
};

class tcp_connection {
public:
    tcp_connection() = default;
    tcp_connection(const tcp_connection&) = delete;
    tcp_connection& operator=(const tcp_connection&) = delete;
    ~tcp_connection();

    // Accepts the pending connection of the listener into the socket and
    // prepares it by is_tls and kind, which the caller has set.
    void accept_from(listen_port& listener);
    // The same for a socket accepted already.
    void adopt(const tcp_socket& accepted);
    // Sends the bytes (through TLS when is_tls) and flushes. Bytes sent on a
    // connection without a socket are dropped.
    void send(const str& bytes);
    // The same for an answer made of a head and a body: over TLS joined
    // and sent as one text, as send does; otherwise both are queued as
    // they are and go to the kernel as two pieces of one write, so that a
    // large body is not copied behind its head.
    void send_parts(const str& head, const str& body);
    // Writes what the socket takes now, unless the output is slowed.
    void flush();
    // HTTP: the answer to the next request begins. The answer to a HEAD
    // request goes without its body (RFC 9110 9.3.2): of what is sent for
    // it, the text up to the head's blank line leaves and the rest, and
    // any streamed body, is dropped.
    void start_answer(bool without_body)
    {
        head_only = without_body;
        head_only_sent = false;
    }
    // Arms the idle timer to remove the connection in ms, whatever its
    // kind: a WebSocket connection's life is kept by its pings and pongs.
    void arm_removal_timer(int64_t ms);
    // arm_idle_timer with seconds x 1000, not forced.
    void set_idle_timeout(int seconds);
    // Re-arms the idle timer with the current time-out.
    void restart_idle_timer();
    // The time-out becomes ms when force is set or ms is larger (without
    // force it only grows); the idle timer is armed with it to remove the
    // connection. A WebSocket connection keeps no idle timer of its own.
    void arm_idle_timer(int64_t ms, bool force);
    // Sends the next piece of a streamed answer (audio, then file); false
    // when there was none.
    bool pump_output();
    // Whether a streamed answer still has pieces to send.
    bool is_streaming() const { return file_descriptor >= 0 || (audio_reader && audio_reader->is_open()); }
    void close_file();
    // Binds the session of that id to the request: session_id, and the
    // account and domain from the session's "id" and "domain" (0 and 0
    // when the id names no session).
    void set_session(const str& id);
    // Ends what a browser phone left registered through this connection (or
    // the CSTA session of a CSTA connection).
    void remove_wrtc_registration();

    // Every field as the connection server's code names it.
    str session_id;          // web session of the request; CSTA: application session
    str input;               // received bytes not yet consumed, after TLS
    str headers;             // header block of the request being handled
    str host;                // host part of its "Host"
    str origin;              // accepted "Origin", echoed in the CORS headers
    str http_version;        // third word of the request line
    int32_t status = 200;    // 400 and above once a request was refused: nothing more is read
    bool close_after_response = false;
    // SIP framing gave up on the stream: what follows is discarded, and the
    // connection closes once the answer to the refused message is out.
    bool close_after_answer = false;
    bool continue_sent = false;
    // HTTP: the first byte of the head now arriving (0 when none is), for
    // the head deadline; when the body of a request whose head is whole
    // began to arrive (0 when none is), and whether it comes from a client
    // without credentials; a request whose chunked body is being read, with
    // its head; and whether a request of more than a megabyte was handled,
    // so that its memory is given back.
    time_ns head_started;
    time_ns body_started;
    bool body_from_stranger = false;
    bool reading_chunks = false;
    http_chunked_body chunks;
    str chunked_head;
    str chunked_version;
    bool large_request_seen = false;
    // The last time bytes came (the accept until then), for choosing which
    // connection gives way when all are taken.
    time_ns last_input;
    bool is_tls = false;
    int32_t kind = connection_detect;
    tls_connection tls;
    tcp_socket socket;
    int32_t account_id = 0;  // of the request or of the WebSocket client
    int32_t domain_id = 0;
    int64_t id = 0;          // the key in connection_map
    str accept_encoding;     // "deflate" or empty
    str user_agent;
    std::map<str, str> params;
    std::map<str, webrtc_call> webrtc_calls;  // the browser phone's calls by Call-ID
    str wrtc_line;
    str wrtc_registration_id;
    std::map<int, int> conference_watch;
    int file_descriptor = -1;
    std::unique_ptr<body_stream> audio_reader;  // a streamed audio answer (null when none)
    str last_response_body;
    std::list<str> body;     // a download answer, in pieces
    int64_t idle_timeout_ms = 60000;
    timeout idle_timer;
    std::list<str> cookies;  // "Set-Cookie" values of the answer
    std::list<std::pair<str, str>> translation_items;
    bool slowed = false;     // output held back by the slowdown
    // The request being handled is answered later (an outbound fetch it
    // relays): the requests pipelined behind it wait, so that the answers
    // leave in the order of the requests (RFC 9112 section 9.3.2).
    bool answer_pending = false;
    // The answer being sent is a HEAD's (start_answer), and its head is out.
    bool head_only = false;
    bool head_only_sent = false;
    timeout slowdown_timer;
    timeout refresh_timer;
    bool csta_busy = false;
    std::list<str> csta_pending;
    bool address_trusted = false;
    // A request came on the connection, so it was no refused connection:
    // its weight is off its address's connection counter.
    bool request_seen = false;
    // The request prelude counted this request's Basic credentials as a
    // failed login already, so no later check of the same request counts
    // them again.
    bool basic_failure_counted = false;
    str app_token;           // WebSocket client: its app's push token
    bool secret_answer = false;  // the REST answer being sent is logged as a fingerprint
    // WebSocket: the permessage-deflate stream (null when not negotiated),
    // and the message being reassembled from its fragments.
    std::unique_ptr<inflate_stream> compression;
    str ws_message;
    int32_t ws_message_opcode = 0;   // 0: no message open
    bool ws_message_compressed = false;
    bool ws_closing = false;         // a close frame was sent: input is discarded
};

// The connections by id. Creating one is the accept's, the tunnel's and the
// tunnel client's business; leaving is remove_connection's only.
extern std::map<int64_t, tcp_connection>& connection_map;
// The id of the next connection made; starts at 1, never reused or wrapped.
extern int64_t next_connection_id;

// When every connection is taken, the one that gives way to a new one: the
// HTTP connection (or one whose protocol is not known yet) whose request
// has waited longest for its head, or for a body from a client without
// credentials; else the HTTP connection idle longest between requests. 0
// when every connection is busy with something else (a WebSocket, SIP, an
// answer, an upload).
int64_t connection_to_give_way();
// The connections of the map whose peer has this address (any port).
int connections_from_address(const str& address);

// Removes the connection and what is tied to it; an id not in the map is
// ignored.
void remove_connection(int64_t id);
// Destroys every connection without the removal's work (what a test does
// between cases). Each leaves the map before it is destroyed: a destructor
// looks the map up (a tunnelled connection tells its tunnel it ended, the
// user-state event counts the account's connections), which a map being
// cleared would not survive.
void remove_all_connections();
// The idle timer runs in the job thread while the main loop polls the
// connection's descriptor: the connection leaves the map at once, but its
// socket is closed by the main loop, which is woken for it, after its wait
// (close_retired_connections), never under a poll that holds it.
void close_retired_connections();
// Removes the first FTP data listener on the port (0: none).
void remove_ftp_data_listener(int port);
