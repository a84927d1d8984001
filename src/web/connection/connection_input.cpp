#include "web/connection/connection_input.h"

#include <map>

#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "net/framing.h"
#include "net/http_request_framing.h"
#include "net/sip_intake.h"
#include "server/loopback_pair.h"
#include "services/ldap/ldap_server.h"
#include "system/statistics_series.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "web/connection/error_pages.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/tunnel/connection_tunnel.h"
#include "web/csta/csta_tcp.h"
#include "web/ftp/ftp_server.h"
#include "net/sip/text_helpers.h"
#include "web/http/request_helpers.h"
#include "web/http/request_routing.h"
#include "net/connection/websocket_frame.h"

namespace {

void give_back_memory()
{
    pool_return_free_slabs();
}

// The access list of the web and every other service but SIP.
constexpr int web_access_list = 3;

bool is_blank_byte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The n-th blank-separated word of the text's first line.
str first_line_word(const str& text, int n)
{
    int end = 0;
    while (end < text.length() && text.data()[end] != '\r' && text.data()[end] != '\n')
        end++;
    return text.left(end).word(n, str(" "));
}

// The value of Expect up to its first ";", trimmed and in lower case.
bool asks_for_continue(const str& expect)
{
    str value = expect;
    const int semicolon = value.find_char(';');
    if (semicolon >= 0)
        value = value.left(semicolon);
    int start = 0, end = value.length();
    while (start < end && is_blank_byte(value.data()[start]))
        start++;
    while (end > start && is_blank_byte(value.data()[end - 1]))
        end--;
    return value.substr(start, end - start).to_lower().equals("100-continue");
}

void count_chunk(tcp_connection& c, time_ns now)
{
    switch (c.kind) {
    case connection_websocket:
        stat_http_all.add(1, now);
        (c.is_tls ? stat_http_tls : stat_http_tcp).add(1, now);
        break;
    case connection_sip:
        stat_sip_all.add(1, now);
        (c.is_tls ? stat_sip_tls : stat_sip_tcp).add(1, now);
        break;
    case connection_ldap:
        stat_ldap.add(1, now);
        break;
    case connection_csta:
        stat_csta.add(1, now);
        break;
    case connection_ftp:
        stat_ftp.add(1, now);
        break;
    default:
        break;
    }
}

// Finds the protocol of a web port's connection from its first bytes.
void detect_protocol(tcp_connection& c)
{
    const str& input = c.input;
    if (input.length() >= 4 && input.left(4).equals("QJN!")) {
        if (is_log_enabled(fac_webserver, 5))
            log_add_message_global(fac_webserver, 5, 0,
                                   format("Tunnel: New connection from %s",
                                          format_arg_str(c.socket.get_peer_address().to_string())),
                                   str());
        if (!tunnel_may_open(c)) {
            // Nothing is opened: the connection goes at once, and what
            // arrives before that is dropped (the status of a refused
            // request).
            c.input.clear();
            c.status = 413;
            c.arm_idle_timer(0, true);
            return;
        }
        c.kind = connection_tunnel;
        c.input = input.substr_from(4);
        return;
    }
    int start = 0;
    while (start < input.length() && is_blank_byte(input.data()[start]))
        start++;
    if (start == input.length())
        return;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(input.data()) + start;
    const int rest = input.length() - start;
    if (b[0] >= 'A' && b[0] <= 'Z')
        c.kind = connection_http;
    else if (rest >= 9 && b[0] == 0 && b[1] == 0 && b[8] == '<')
        c.kind = connection_csta;
}

const char* refusal_status(int code)
{
    switch (code) {
    case 400:
        return "400 Bad Request";
    case 408:
        return "408 Request Timeout";
    case 413:
        return "413 Request entity too large";
    case 431:
        return "431 Request Header Fields Too Large";
    case 501:
        return "501 Not Implemented";
    default:
        PBX_LOG(fac_webserver, 1, "HTTP refusal with the unexpected status %d", format_arg_int(code));
        return "400 Bad Request";
    }
}

// A request whose framing cannot be trusted, or that is too long or too
// slow: one answer, then nothing more is read and the connection closes as
// soon as the answer is out, so nothing behind it can be taken for a
// request of its own.
void refuse_request(tcp_connection& c, int code, const char* why, const str& version)
{
    c.start_answer(false);
    if (c.input.length() > request_check_bytes || c.chunks.body().length() > request_check_bytes)
        c.large_request_seen = true;
    PBX_LOG(fac_webserver, 4, "HTTP request from %s refused (%s): %s; connection closed",
            format_arg_str(c.socket.get_peer_address().to_string()), format_arg_cstr(refusal_status(code)),
            format_arg_cstr(why));
    c.http_version = version.is_empty() ? str("HTTP/1.1") : version;
    if (code == 413)
        send_error_page(c, str("413 Request entity too large"), str("The request was too long"), str());
    else
        c.send(format("%s %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", format_arg_str(c.http_version),
                      format_arg_cstr(refusal_status(code))));
    c.input.clear();
    c.reading_chunks = false;
    c.chunks = http_chunked_body();
    c.chunked_head.clear();
    c.head_started = time_ns();
    c.body_started = time_ns();
    c.status = code;
    c.close_after_response = true;
}

// The largest body the request may bring: the administrator's session
// (by this request's own cookie) the most a request can hold; credentials,
// a user's session or a trusted address the general limit; everybody else
// a small one, since what they may post (logins, form fields, messages to
// the hooks) is small, and a large body from a stranger only costs memory.
int64_t request_body_limit(const tcp_connection& c, const str& head)
{
    const int64_t setting_limit = ctrl_read_registry(setting::max_tcp_length).to_int64();
    const int64_t general = setting_limit > request_check_bytes ? setting_limit : request_check_bytes;
    static const str trim_set(" \t\r\n");
    const str cookie = head.get_header(str("Cookie"), ':', trim_set);
    if (!cookie.is_empty()) {
        const auto it = web_sessions.find(session_id_of_cookie(cookie));
        if (it != web_sessions.end() && is_admin_level(it->second.level))
            return max_http_body_length;
        if (it != web_sessions.end() && it->second.level < web_level_login)
            return general;
    }
    if (!head.get_header(str("Authorization"), ':', trim_set).is_empty())
        return general;
    const ip_address peer = c.socket.get_peer_address();
    if (check_address_lists(peer, web_access_list) > 0 || is_trusted_client(peer, str()))
        return general;
    return general < http_unauthenticated_body ? general : http_unauthenticated_body;
}

// A copy of its own: a view of a large request would keep the whole of it.
void keep_apart(str& text)
{
    if (!text.is_empty())
        text = str(text.data(), text.length());
}

void handle_request(tcp_connection& c, const str& message, time_ns now)
{
    c.body_started = time_ns();
    c.start_answer(message.left(5).equals("HEAD "));
    // The connection counter black-lists addresses whose connections
    // carry nothing (scans, refused handshakes); a browser's many short
    // connections for pages and missing images do carry requests.
    if (!c.request_seen) {
        c.request_seen = true;
        take_back_connection(c.socket.get_peer_address(), 3, c.is_tls ? 3 : 1);
    }
    c.basic_failure_counted = false;
    http_request_total++;
    stat_http_all.add(1, now);
    (c.is_tls ? stat_http_tls : stat_http_tcp).add(1, now);
    {
        resource_usage_scope scope("TCP HTTP", message);
        http_request_handler(c, message);
    }
    c.continue_sent = false;
    if (message.length() > request_check_bytes) {
        // What the connection keeps of the request until the next one
        // (its headers, host, version, parameters) would hold its bytes.
        c.large_request_seen = true;
        keep_apart(c.headers);
        keep_apart(c.host);
        keep_apart(c.http_version);
        keep_apart(c.origin);
        keep_apart(c.user_agent);
        std::map<str, str> params;
        for (const auto& [name, value] : c.params) {
            str own_name = name, own_value = value;
            keep_apart(own_name);
            keep_apart(own_value);
            params.emplace(std::move(own_name), std::move(own_value));
        }
        c.params.swap(params);
    }
}

// Cuts and handles the complete HTTP requests of the input.
void request_loop(tcp_connection& c, time_ns now)
{
    for (;;) {
        // What came behind a request that is answered later waits for that
        // answer (answer_sent_later hands it in again).
        if (c.answer_pending)
            return;
        // The answer before is out: what is sent now (a 100 Continue) is no
        // part of it.
        if (!c.is_streaming())
            c.start_answer(false);
        if (c.reading_chunks) {
            const int used = c.chunks.take(c.input, 0);
            if (used > 0)
                c.input = c.input.substr_from(used);
            if (c.chunks.refused()) {
                refuse_request(c, c.chunks.refusal(), c.chunks.reason(), c.chunked_version);
                return;
            }
            // A request waits until the streamed body of the one before it
            // has left, so that two answers never interleave; the main loop
            // hands the input in again when the stream ends.
            if (!c.chunks.complete() || c.is_streaming())
                return;
            const str message = http_head_with_length(c.chunked_head, c.chunks.body().length()) + c.chunks.body();
            c.reading_chunks = false;
            c.chunks = http_chunked_body();
            c.chunked_head.clear();
            handle_request(c, message, now);
            if (c.kind != connection_http)
                return;
            continue;
        }
        if (c.input.is_empty())
            return;
        const http_request_head h = frame_http_request_head(c.input);
        if (h.status == frame_status::refused) {
            refuse_request(c, h.refusal, h.reason, h.version);
            return;
        }
        if (h.status == frame_status::incomplete) {
            if (c.head_started.value == 0)
                c.head_started = now;
            return;
        }
        c.head_started = time_ns();
        if (const char* fault = http_host_fault(h)) {
            refuse_request(c, 400, fault, h.version);
            return;
        }
        const int64_t limit = request_body_limit(c, h.head);
        if (!h.chunked && h.content_length > limit) {
            refuse_request(c, 413, "a body longer than its route takes", h.version);
            return;
        }
        if (asks_for_continue(h.expect) && !c.continue_sent) {
            c.send(format("%s 100 Continue\r\n\r\n", format_arg_str(h.version)));
            c.continue_sent = true;
        }
        if (c.body_started.value == 0) {
            c.body_started = now;
            c.body_from_stranger = limit <= http_unauthenticated_body;
        }
        if (h.chunked) {
            c.reading_chunks = true;
            c.chunks = http_chunked_body(limit);
            c.chunked_head = h.head;
            c.chunked_version = h.version;
            c.input = c.input.substr_from(h.end);
            continue;
        }
        const int64_t length = h.content_length;
        if (int64_t(c.input.length()) - h.end < length)
            return;
        if (c.is_streaming())
            return;
        const int body_length = int(length);
        const str message = h.head.length() == h.end - h.begin
                                ? c.input.substr(h.begin, h.end - h.begin + body_length)
                                : h.head + c.input.substr(h.end, body_length);
        c.input = c.input.substr_from(h.end + body_length);
        handle_request(c, message, now);
        if (c.kind != connection_http)
            return;
    }
}

// A request head (or, before the protocol is known, anything at all) must
// arrive whole within the deadline from its first byte: a client that
// trickles a byte now and then would otherwise hold its connection for as
// long as it likes.
bool head_deadline_passed(tcp_connection& c, time_ns now)
{
    if (c.head_started.value == 0 || ns_diff_ms(now, c.head_started) < http_head_deadline_ms)
        return false;
    if (c.kind == connection_http) {
        refuse_request(c, 408, "no whole head within the deadline", str());
    } else {
        PBX_LOG(fac_webserver, 4, "Connection from %s said nothing of use within %d s; closed",
                format_arg_str(c.socket.get_peer_address().to_string()),
                format_arg_int(int(http_head_deadline_ms / 1000)));
        c.input.clear();
        c.status = 408;
        c.close_after_response = true;
        c.head_started = time_ns();
    }
    return true;
}

} // namespace

void answer_sent_later(tcp_connection& c)
{
    c.answer_pending = false;
    if (c.kind == connection_http && !c.input.is_empty() && !c.is_streaming())
        on_input(c, str(), time_ns::now());
    // The main loop closes a connection whose last answer is out (or one
    // that waits for more output) on its next pass; it may be waiting for
    // anything else now.
    wake_main_loop();
}

void on_input(tcp_connection& c, const str& bytes, time_ns now)
{
    if (!address_allowed(c.socket.get_peer_address(), web_access_list))
        return;
    ctrl_run_mutex.must_own("on_input", 1);
    if (c.is_tls) {
        resource_usage_scope scope("TLS", bytes);
        c.input.append(c.tls.receive(bytes));
        const str records = c.tls.send(str());
        if (!records.is_empty()) {
            c.socket.queue(records);
            if (c.socket.is_carried())
                c.flush();
        }
        // After a fatal alert nothing more flows: the connection closes
        // once the alert is out, instead of waiting for the peer or the
        // idle timer.
        if (c.tls.failed) {
            c.input.clear();
            c.close_after_response = true;
            return;
        }
        // The peer's close_notify, answered by ours (RFC 5246 7.2.1), ends
        // the connection once what came before it is handled: a phone's
        // last BYE still ends its call. Nothing sent after it reaches the
        // peer, so the connection does not wait for its idle timer.
        if (c.tls.peer_closed)
            c.close_after_response = true;
    } else {
        c.input.append(bytes);
    }
    // After a refusal nothing more is read.
    if (c.status >= 400) {
        c.input.clear();
        return;
    }
    if ((c.kind == connection_detect || c.kind == connection_http) && head_deadline_passed(c, now))
        return;
    if (c.kind == connection_detect && c.head_started.value == 0)
        c.head_started = now;
    // A WebSocket bounds each message itself and closes with code 1009:
    // an HTTP error page would break its framing.
    if (c.kind != connection_websocket && c.input.length() > request_check_bytes) {
        const int64_t limit = ctrl_read_registry(setting::max_tcp_length).to_int64();
        if (!is_admin_level(find_web_session(c)) && c.input.length() > limit) {
            c.start_answer(false);
            c.status = 413;
            if (c.http_version.is_empty())
                c.http_version = first_line_word(c.input, 2);
            send_error_page(c, str("413 Request entity too large"), str("The request was too long"), str());
            c.input.clear();
            give_back_memory();
            return;
        }
    }
    if (c.kind == connection_detect) {
        detect_protocol(c);
        // Only an HTTP head has a deadline; the other protocols keep their
        // own time-outs.
        if (c.kind != connection_detect && c.kind != connection_http)
            c.head_started = time_ns();
    }
    switch (c.kind) {
    case connection_http:
        request_loop(c, now);
        // What a large request took (its text, the values read from it)
        // is given back to the system once it has been answered, so that
        // a few large requests do not leave the process large.
        if (c.large_request_seen) {
            c.large_request_seen = false;
            give_back_memory();
        }
        break;
    case connection_sip: {
        count_chunk(c, now);
        resource_usage_scope scope("TCP SIP", c.input);
        receive_sip_stream(c);
        break;
    }
    case connection_websocket: {
        count_chunk(c, now);
        resource_usage_scope scope("TCP Websocket", c.input);
        websocket_receive(c);
        break;
    }
    case connection_ldap: {
        count_chunk(c, now);
        resource_usage_scope scope("TCP LDAP", c.input);
        ldap_handle_request(c);
        break;
    }
    case connection_csta: {
        count_chunk(c, now);
        resource_usage_scope scope("TCP CSTA", c.input);
        csta_tcp_input(c);
        break;
    }
    case connection_ftp: {
        count_chunk(c, now);
        resource_usage_scope scope("TCP FTP", c.input);
        ftp_on_input(c);
        break;
    }
    case connection_tunnel: {
        resource_usage_scope scope("TCP TUNNEL", c.input);
        tunnel_on_input(c, now);
        break;
    }
    case connection_detect:
    case connection_ftp_data:
        break;
    default:
        PBX_LOG(fac_webserver, 3, "Connection %d has the unknown kind %d", format_arg_int64(c.id), format_arg_int(c.kind));
        break;
    }
}
