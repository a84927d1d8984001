#pragma once
// The outbound HTTP client of the whole system.
//
// Any control-half subsystem hands a request to one of the entry points and
// goes on. The request is queued on the host of its scheme and server
// (key "http:h:80"); each host keeps one connection and works its queue one
// request at a time: it resolves a name through the server half's DNS
// resolver (server/dns_lookup.h), connects, starts TLS for https, sends,
// reads and frames the answer (net/http_message.h), and calls the request's
// callback exactly once. A request that is refused before it is queued (no
// host, a URL that is neither http nor https, a line break inside a field,
// a full queue) never calls its callback.
//
// Statuses of the client's own: 404 the name has no address; 408 the timer
// ran out after every attempt (connect_timeout until the first answer bytes,
// read_timeout between pieces of the answer); 500 the connection ended, was
// refused or failed TLS before a complete answer, or the answer's framing
// was broken; 503 the server's certificate does not name the host.
//
// https: no byte of a request goes out before the server's certificate has
// been found to name the host (when the request checks it); a certificate
// that names nothing matching fails the request. A wildcard "*.d" covers
// exactly one label in front of d; names compare without case.
//
// Threads and lock: the entry points run in the main thread or the job
// thread, socket events in the main thread (control main loop), the timers
// in the job thread; all of them hold ctrl_run_mutex, the only lock of the
// host table, the counters and every host. A callback runs with its
// request already off the queue and the host idle, so it may queue new
// requests, to the same host too.
#include <cstdint>
#include <list>
#include <map>

#include "core/str.h"
#include "core/timer.h"
#include "net/http_headers.h"
#include "net/http_message.h"
#include "net/tcp_socket.h"

class tls_connection;

enum webclient_state : int32_t {
    webclient_idle = 0,
    webclient_resolving = 1,
    webclient_connecting = 2,
    webclient_waiting = 3,
};

class webclient_host {
public:
    webclient_host() = default;
    ~webclient_host();
    webclient_host(const webclient_host&) = delete;
    webclient_host& operator=(const webclient_host&) = delete;

    // For the control main loop.
    bool wants_write() const;
    bool is_connecting() const { return state == webclient_connecting; }
    bool is_finished() const;
    // The socket became writable while connecting: sends the first request
    // (with a new TLS handshake for https).
    void send_request(bool new_handshake);
    // Bytes read from the socket.
    void on_input(const str& bytes);
    // A readable socket gave no bytes: the peer closed or the connect failed.
    void on_disconnect();

    // The DNS answer for this host: type "a" or "aaaa", the name, one
    // address (empty when the name has none of that type).
    void on_dns_answer(const str& type, const str& name, const str& answer);

    void start_next();
    void connect();
    // Ends the first request with the status (and body and headers).
    void complete(int status, const str& body, const http_headers& headers);

    str key;
    tcp_socket socket;
    std::list<webclient_request> queue; // the first one is in progress
    tls_connection* tls = nullptr;
    bool use_tls = false;
    str address;
    int32_t port = 0;
    str response_headers;
    str response_body;
    // The answer bytes so far. It grows by doubling its room (receive_room,
    // 0 when unknown) and no other value shares its block while an answer
    // is incomplete, so that a read appends in place instead of copying
    // everything before it; scan remembers how far the answer was read.
    str receive_buffer;
    int64_t receive_room = 0;
    http_response_scan scan;
    timeout timer;
    webclient_state state = webclient_idle;
    bool certificate_ok = false;
    // https: the wire text of the first request and whether its body file
    // still has to go, held until the certificate has been accepted.
    str held_request;
    bool held_upload = false;

private:
    void append_received(const str& bytes);
    void handle_answers(bool closed);
    // 1 accepted, 0 not decided yet, -1 refused (the request has ended).
    int check_certificate();
    void release_held_request();
    void stream_body_file(const str& file_name);
    void write_tls_output();
    void fail(int status, const char* why);
};

// Host key ("https:h:443") to host.
extern std::map<str, webclient_host>& webclient_hosts;
// Request host text to the number of requests ever queued for it.
extern std::map<str, int32_t>& webclient_counters;

// ---- Entry points (the caller holds ctrl_run_mutex) ----
// http_client_request_full tells whether the request was queued: false for
// one refused before (its callback is then never called).
bool http_client_request_full(int log_domain, const str& context, const str& scheme, const str& host,
                              const str& path, const str& method, const str& body, const http_headers& headers,
                              webclient_callback callback, int connect_timeout, int read_timeout, int attempts,
                              bool check_certificate, bool log_body, const str& log_path);
void http_client_request(int log_domain, const str& context, const str& scheme, const str& host, const str& path,
                         const str& method, const str& body, const http_headers& headers,
                         webclient_callback callback, int attempts);
void http_upload_file(int log_domain, const str& context, const str& scheme, const str& host, const str& path,
                      const str& method, const http_headers& headers, webclient_callback callback,
                      const str& file_name, int attempts);
void http_get(int log_domain, const str& context, const str& scheme, const str& host, const str& path,
              webclient_callback callback);
void http_get_url(int log_domain, const str& context, const str& url, webclient_callback callback);
void http_get_url_timeouts(int log_domain, const str& context, const str& url, webclient_callback callback,
                           int connect_timeout, int read_timeout);

// {"count":<requests waiting>,"counters":[{"host":n},...]}; asserts that
// the caller owns ctrl_run_mutex.
str web_requests_size();

// ---- Calls from the rest of the system ----
// The DNS answer dispatcher, for request ids "wc <key>"; an answer for a
// key no longer in the table is dropped.
void webclient_on_dns_answer(const str& key, const str& type, const str& name, const str& answer);
// Timer callbacks on the job queue, by host key.
void webclient_timeout(const str& key);
void webclient_close(const str& key);

// ---- The control main loop's pass over the web clients ----
// Before the wait: removes every finished host ("Closing connection %s").
void webclient_remove_finished();
// After the wait, for a host whose socket was polled: a writable socket
// sends the request of a connecting host or flushes the socket; a readable
// one (an error or hang-up counts as readable) is read once, no bytes
// meaning the end of the connection.
void webclient_serve(webclient_host& host, bool readable, bool writable);
