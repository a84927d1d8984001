#include "web/connection/connection_input.h"

#include "core/format.h"
#include "core/log.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "net/framing.h"
#include "net/sip_intake.h"
#include "services/ldap/ldap_server.h"
#include "system/maintenance.h"
#include "system/performance_probe.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "web/connection/error_pages.h"
#include "web/connection/tcp_connection.h"
#include "web/connection/web_sessions.h"
#include "web/tunnel/connection_tunnel.h"
#include "web/csta/csta_tcp.h"
#include "web/ftp/ftp_server.h"
#include "web/http/request_routing.h"
#include "web/websocket_frame.h"

namespace {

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

// Cuts and handles the complete HTTP requests of the input.
void request_loop(tcp_connection& c, time_ns now)
{
    while (!c.input.is_empty()) {
        str message, expect;
        const frame_status status = frame_http_message(c.input, message, expect);
        if (status == frame_status::refused) {
            // A length that cannot be framed: nothing after it can be read.
            PBX_LOG(fac_webserver, 3, "HTTP request from %s with an invalid Content-Length, connection closed",
                    format_arg_str(c.socket.get_peer_address().to_string()));
            c.input.clear();
            c.status = 413;
            c.close_after_response = true;
            return;
        }
        if (asks_for_continue(expect) && !c.continue_sent) {
            c.send(format("%s 100 Continue\r\n\r\n", format_arg_str(first_line_word(c.input, 2))));
            c.continue_sent = true;
        }
        if (status != frame_status::complete)
            return;
        // A pipelined request waits until the streamed body of the one
        // before it has left, so that two answers never interleave; the
        // main loop hands the input in again when the stream ends.
        if (c.is_streaming())
            return;
        c.input = c.input.substr_from(c.input.skip_blank_prefix() + message.length());
        // The connection counter black-lists addresses whose connections
        // carry nothing (scans, refused handshakes); a browser's many
        // short connections for pages and missing images do carry requests.
        if (!c.request_seen) {
            c.request_seen = true;
            take_back_connection(c.socket.get_peer_address(), 3, c.is_tls ? 3 : 1);
        }
        http_request_total++;
        stat_http_all.add(1, now);
        (c.is_tls ? stat_http_tls : stat_http_tcp).add(1, now);
        {
            resource_usage_scope scope("TCP HTTP", message);
            http_request_handler(c, message);
        }
        c.continue_sent = false;
        if (c.kind != connection_http)
            return;
    }
}

} // namespace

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
    } else {
        c.input.append(bytes);
    }
    if (c.status == 413) {
        c.input.clear();
        return;
    }
    // A WebSocket bounds each message itself and closes with code 1009:
    // an HTTP error page would break its framing.
    if (c.kind != connection_websocket && c.input.length() > request_check_bytes) {
        const int64_t limit = ctrl_read_registry(setting::max_tcp_length).to_int64();
        if (!is_admin_level(find_web_session(c)) && c.input.length() > limit) {
            c.status = 413;
            if (c.http_version.is_empty())
                c.http_version = first_line_word(c.input, 2);
            send_error_page(c, str("413 Request entity too large"), str("The request was too long"), str());
            c.input.clear();
            return;
        }
    }
    if (c.kind == connection_detect)
        detect_protocol(c);
    switch (c.kind) {
    case connection_http:
        request_loop(c, now);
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
