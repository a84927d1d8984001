#include "net/http_client.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/text_util.h"
#include "core/hostport.h"
#include "core/hooks.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/threads.h"
#include "tls/tls_stream.h"

namespace {

// Kept past static destruction: a host still holding an armed timer must
// not be torn down after the job queue it points into.
never_destroyed<std::map<str, webclient_host>> hosts_storage;
never_destroyed<std::map<str, int32_t>> counters_storage;

constexpr int max_logged_request = 8192;
constexpr int max_logged_body = 4095;
constexpr int upload_piece = 60000;

bool log_on(int level, int domain)
{
    return is_log_enabled(fac_webclient, level) ||
           (domain > 0 && is_domain_log_enabled(fac_webclient, level, domain));
}

void log_line(int level, int domain, const str& text, const str& extra)
{
    if (is_log_enabled(fac_webclient, level))
        log_add_message_global(fac_webclient, level, domain, text, extra);
    if (domain > 0 && is_domain_log_enabled(fac_webclient, level, domain))
        log_add_message_domain(fac_webclient, level, domain, text, extra);
}

// Formats only when the global log or the domain's log takes the level.
#define WEBCLIENT_LOG(level, domain, extra, ...)                        \
    do {                                                                \
        const int wc_domain_ = (domain);                                \
        if (log_on((level), wc_domain_))                                \
            log_line((level), wc_domain_, format(__VA_ARGS__), (extra)); \
    } while (0)

const str http_scheme_prefix("http://");
const str https_scheme_prefix("https://");

int64_t ms_ns(int ms)
{
    return ms_to_ns(ms < 0 ? 0 : ms);
}

bool queue_request(const str& scheme, const webclient_request& request)
{
    webclient_counters[request.host]++;
    if (!request_is_clean(request)) {
        WEBCLIENT_LOG(2, request.log_domain, str(), "HTTP client: refusing a request to %s with a line break in it",
                      format_arg_str(request.host));
        return false;
    }
    const str key = format("%s:%s", format_arg_str(scheme), format_arg_str(request.host));
    auto [it, made] = webclient_hosts.try_emplace(key);
    webclient_host& host = it->second;
    if (made)
        host.key = key;
    const int n = static_cast<int>(host.queue.size());
    if (n > 0)
        WEBCLIENT_LOG(6, request.log_domain, str(), "%d more requests pending to %s", format_arg_int(n),
                      format_arg_str(request.host));
    if (n < ctrl_read_registry(setting::max_web_requests).to_int()) {
        host.queue.push_back(request);
        if (host.state == webclient_idle)
            host.start_next();
        return true;
    }
    const str& resource = request.body_file.is_empty() ? request.path : request.body_file;
    WEBCLIENT_LOG(2, request.log_domain, str(), "Too many webclient requests, dropping %s%s/%s",
                  format_arg_str(request.is_https ? https_scheme_prefix : http_scheme_prefix),
                  format_arg_str(request.host), format_arg_str(resource));
    return false;
}

void timeout_job(const str& key)
{
    webclient_timeout(key);
}

bool is_ip_literal(const str& host)
{
    return is_host_name(host) == 0;
}

} // namespace

std::map<str, webclient_host>& webclient_hosts = hosts_storage.value;
std::map<str, int32_t>& webclient_counters = counters_storage.value;

// ---- webclient_host ----

webclient_host::~webclient_host()
{
    timer.clear();
    tls_stream_destroy(tls);
}

bool webclient_host::wants_write() const
{
    return state == webclient_connecting || socket.has_output();
}

bool webclient_host::is_finished() const
{
    return state == webclient_idle && !timer.is_armed() && queue.empty();
}

void webclient_host::start_next()
{
    if (state != webclient_idle)
        return;
    receive_buffer.clear();
    receive_room = 0;
    scan = http_response_scan();
    response_headers.clear();
    response_body.clear();
    held_request.clear();
    held_upload = false;
    if (queue.empty())
        return;
    const webclient_request& r = queue.front();
    timer.callback(job_queue, ms_ns(r.connect_timeout), callback_argument(timeout_job, key));
    if (socket.is_open()) {
        send_request(false);
        hooks::wake_main_loop();
        return;
    }
    const str name = get_host_from_hostport(r.host);
    port = get_port_from_hostport(r.host).to_int();
    use_tls = r.is_https == 1;
    if (port == 0)
        port = use_tls ? 443 : 80;
    if (!is_ip_literal(name)) {
        state = webclient_resolving;
        hooks::dns_lookup(name, format("wc %s", format_arg_str(key)), str("a"));
        return;
    }
    address = name;
    connect();
}

void webclient_host::on_dns_answer(const str& type, const str& name, const str& answer)
{
    if (queue.empty())
        return;
    WEBCLIENT_LOG(7, queue.front().log_domain, str(), "%s: DNS %s returned %s", format_arg_str(key),
                  format_arg_str(type.to_upper()), format_arg_str(answer));
    if (state != webclient_resolving)
        return;
    if (answer.is_empty()) {
        if (type == "a")
            hooks::dns_lookup(name, format("wc %s", format_arg_str(key)), str("aaaa"));
        else if (type == "aaaa")
            complete(404, str(), http_headers());
        return;
    }
    address = answer;
    connect();
}

void webclient_host::connect()
{
    if (queue.empty())
        return;
    WEBCLIENT_LOG(7, queue.front().log_domain, str(), "%s: Connect to %s", format_arg_str(key),
                  format_arg_str(address));
    state = webclient_connecting;
    socket.connect(ip_address(parse_ip(address), port), true);
    // Requests are queued from the job thread too: the main loop must wait
    // on the new socket now, not after its current wait runs out.
    hooks::wake_main_loop();
}

void webclient_host::send_request(bool new_handshake)
{
    if (queue.empty())
        return;
    const webclient_request& r = queue.front();
    str wire, log;
    build_request_text(r, wire, log);
    WEBCLIENT_LOG(9, r.log_domain, log.left(max_logged_request), "%s: Send request (%d bytes)",
                  format_arg_str(key), format_arg_int(wire.length()));
    state = webclient_waiting;
    if (r.is_https != 1) {
        socket.send(wire);
        if (!r.body_file.is_empty())
            stream_body_file(r.body_file);
        return;
    }
    if (new_handshake) {
        WEBCLIENT_LOG(9, r.log_domain, str(), "Initialize TLS connection");
        certificate_ok = false;
        if (!tls)
            tls = tls_stream_create();
        tls_stream_start_client(tls, r.log_domain, format("HTTP %s", format_arg_str(address)),
                                get_host_from_hostport(r.host), r.check_certificate);
        if (tls_stream_failed(tls)) {
            fail(500, "TLS could not be started");
            return;
        }
    }
    // The request waits until the certificate is known to name the host;
    // on a connection whose certificate was accepted it goes at once.
    held_request = wire;
    held_upload = !r.body_file.is_empty();
    if (check_certificate() < 0)
        return;
    release_held_request();
    write_tls_output();
}

void webclient_host::release_held_request()
{
    if (held_request.is_empty() || queue.empty())
        return;
    if (queue.front().check_certificate && !certificate_ok)
        return;
    const str wire = held_request;
    held_request.clear();
    socket.queue(tls_stream_send(tls, wire));
    if (held_upload) {
        held_upload = false;
        stream_body_file(queue.front().body_file);
    }
}

void webclient_host::write_tls_output()
{
    socket.send(tls_stream_send(tls, str()));
}

void webclient_host::stream_body_file(const str& file_name)
{
    const int fd = ::open((file_name + nul_str).data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    unsigned char piece[upload_piece];
    for (;;) {
        const ssize_t got = ::read(fd, piece, sizeof piece);
        if (got <= 0)
            break;
        const str plain(piece, static_cast<int>(got));
        socket.queue(use_tls ? tls_stream_send(tls, plain) : plain);
    }
    ::close(fd);
    socket.send(str());
}

int webclient_host::check_certificate()
{
    if (queue.empty())
        return -1;
    const webclient_request& r = queue.front();
    if (certificate_ok || !r.check_certificate)
        return 1;
    const str name = tls_stream_certificate_name(tls);
    const str host = get_host_from_hostport(r.host);
    if (name.is_empty()) {
        // A finished handshake without a matching name fails closed; before
        // the certificate has arrived nothing is decided.
        if (!tls_stream_established(tls))
            return 0;
    } else if (tls_stream_name_matches(name, host)) {
        certificate_ok = true;
        return 1;
    }
    WEBCLIENT_LOG(2, r.log_domain, str(), "Certificate mismatch for %s", format_arg_str(host));
    fail(503, nullptr);
    return -1;
}

void webclient_host::fail(int status, const char* why)
{
    if (why && !queue.empty())
        WEBCLIENT_LOG(3, queue.front().log_domain, str(), "%s: %s", format_arg_str(key), format_arg_cstr(why));
    state = webclient_idle;
    held_request.clear();
    held_upload = false;
    socket.discard_output();
    socket.close();
    complete(status, str(), http_headers());
}

void webclient_host::on_input(const str& bytes)
{
    resource_usage_scope scope("Webclient", bytes);
    if (queue.empty() || state != webclient_waiting)
        return;
    const webclient_request& r = queue.front();
    timer.callback(job_queue, ms_ns(r.read_timeout), callback_argument(timeout_job, key));
    if (r.is_https == 1) {
        append_received(tls_stream_receive(tls, bytes));
        if (tls_stream_failed(tls)) {
            fail(500, "TLS failed");
            return;
        }
        if (!certificate_ok && r.check_certificate) {
            if (check_certificate() < 0)
                return;
        }
        release_held_request();
        write_tls_output();
    } else {
        append_received(bytes);
    }
    if (receive_buffer.is_empty())
        return;
    handle_answers(false);
}

void webclient_host::append_received(const str& bytes)
{
    const int64_t needed = int64_t(receive_buffer.length()) + bytes.length();
    if (needed > receive_room) {
        // The scan refuses an answer soon after it passes the wire limit, so
        // the room stops doubling there and stays well inside a str.
        const int64_t limit = http_max_response_bytes + http_max_header_bytes;
        int64_t room = std::max<int64_t>({needed, int64_t(receive_buffer.length()) * 2, 65536});
        room = std::max(needed, std::min(room, limit));
        receive_buffer.reserve(static_cast<int>(room));
        receive_room = room;
    }
    receive_buffer.append(bytes);
}

// Takes answers off the receive buffer: interim ones (1xx) are passed
// over, also when the final answer came in the same read, and the final
// one completes the request.
void webclient_host::handle_answers(bool closed)
{
    while (!queue.empty() && !receive_buffer.is_empty()) {
        const webclient_request& r = queue.front();
        // The full parse runs once the answer is known to be whole (or
        // broken), so a large answer is not parsed again on every read.
        const http_parse_status scanned = scan_http_response(r.method, receive_buffer, closed, scan);
        if (scanned == http_parse_status::incomplete)
            return;
        const http_parse_status parsed =
            scanned == http_parse_status::error
                ? scanned
                : parse_http_response(r.method, receive_buffer, closed, response_headers, response_body);
        scan = http_response_scan();
        if (parsed == http_parse_status::incomplete) {
            // The outputs view the buffer: dropped, so that the next read
            // appends in place.
            response_headers.clear();
            response_body.clear();
            return;
        }
        // The answer is cut off the front: what is left shares its block.
        receive_room = 0;
        if (parsed == http_parse_status::error) {
            const str why = format("Malformed or incomplete answer (%d bytes)", format_arg_int(receive_buffer.length()));
            WEBCLIENT_LOG(3, r.log_domain, str(), "%s: %s", format_arg_str(key), format_arg_str(why));
            fail(500, nullptr);
            return;
        }
        WEBCLIENT_LOG(9, r.log_domain, http_mask_header_block(response_headers), "Received %d bytes",
                      format_arg_int(response_headers.length() + response_body.length()));
        const int status = http_status_of(response_headers);
        if (status >= 100 && status <= 199)
            continue;
        const http_headers headers(response_headers);
        // An HTTP/1.0 server closes after its answer unless it says keep-alive.
        const str connection = headers.get("connection").to_lower();
        const bool http10 = response_headers.substr(0, 9) == "HTTP/1.0 ";
        if (connection == "close" || (http10 && connection != "keep-alive")) {
            state = webclient_idle;
            webclient_close(key);
        }
        const str body = response_body;
        complete(status, body, headers);
        return;
    }
    if (closed && !queue.empty())
        fail(500, "Connection closed before the final answer");
}

void webclient_host::on_disconnect()
{
    if (is_log_enabled(fac_webclient, 7))
        log_add_message_global(fac_webclient, 7, 0, format("%s: TCP disconnect", format_arg_str(key)), str());
    timer.clear();
    socket.close();
    if (state == webclient_idle || queue.empty())
        return;
    held_request.clear();
    held_upload = false;
    if (receive_buffer.is_empty()) {
        complete(500, str(), http_headers());
        return;
    }
    handle_answers(true);
}

void webclient_host::complete(int status, const str& body, const http_headers& headers)
{
    if (queue.empty())
        return;
    if (status == 408 && queue.front().attempts > 1) {
        queue.front().attempts--;
        start_next();
        return;
    }
    const webclient_request r = queue.front();
    queue.pop_front();

    bool close_after = false;
    for (const http_header& h : headers.entries) {
        if (!h.name.equals_nocase("connection"))
            continue;
        str value = h.value;
        const int semicolon = value.find_char(';');
        if (semicolon >= 0)
            value = value.left(semicolon);
        if (value.trim(str(" \t")).to_lower() == "close")
            close_after = true;
    }
    state = webclient_idle;
    held_request.clear();
    held_upload = false;
    // A connection the server is closing is not offered to a request that
    // the callback may queue.
    if (close_after)
        socket.close();

    // A request that keeps its body out of the log may get secrets back
    // (tokens, sessions): its answer's body stays out too.
    WEBCLIENT_LOG(7, r.log_domain,
                  r.log_body && body.length() <= max_logged_body && body.is_printable() ? body : str(),
                  "%s: Return code %d (%d bytes)", format_arg_str(r.log_path), format_arg_int(status),
                  format_arg_int(body.length()));
    WEBCLIENT_LOG(8, r.log_domain, headers.to_log_text(), "%s: Return headers", format_arg_str(r.log_path));

    if (r.callback) {
        const str& resource = r.body_file.is_empty() ? r.path : r.body_file;
        r.callback(r.context, r.host, resource, status, body, headers);
    }
    if (!queue.empty()) {
        start_next();
        return;
    }
    socket.close();
}

// ---- entry points ----

bool http_client_request_full(int log_domain, const str& context, const str& scheme, const str& host,
                              const str& path, const str& method, const str& body, const http_headers& headers,
                              webclient_callback callback, int connect_timeout, int read_timeout, int attempts,
                              bool check_certificate, bool log_body, const str& log_path)
{
    if (host.is_empty()) {
        WEBCLIENT_LOG(2, log_domain, str(), "HTTP address is empty");
        return false;
    }
    webclient_request r;
    r.context = context;
    r.host = host;
    r.path = path;
    r.log_path = log_path.is_empty() ? path : log_path;
    r.method = method;
    r.body = body;
    r.headers = headers;
    r.callback = callback;
    const int colon = scheme.find_char(':');
    r.is_https = (colon >= 0 ? scheme.left(colon) : scheme) == "https" ? 1 : 0;
    r.log_domain = log_domain;
    r.attempts = attempts;
    r.connect_timeout = connect_timeout;
    r.read_timeout = read_timeout;
    r.check_certificate = check_certificate;
    r.log_body = log_body;
    return queue_request(scheme, r);
}

void http_client_request(int log_domain, const str& context, const str& scheme, const str& host, const str& path,
                         const str& method, const str& body, const http_headers& headers,
                         webclient_callback callback, int attempts)
{
    http_client_request_full(log_domain, context, scheme, host, path, method, body, headers, callback, 15000, 15000,
                             attempts, true, true, str());
}

void http_upload_file(int log_domain, const str& context, const str& scheme, const str& host, const str& path,
                      const str& method, const http_headers& headers, webclient_callback callback,
                      const str& file_name, int attempts)
{
    if (host.is_empty()) {
        WEBCLIENT_LOG(2, log_domain, str(), "HTTP address is empty");
        return;
    }
    webclient_request r;
    r.context = context;
    r.host = host;
    r.path = path;
    r.log_path = path;
    r.method = method;
    r.headers = headers;
    r.body_file = file_name;
    r.callback = callback;
    r.is_https = scheme == "https" ? 1 : 0;
    r.log_domain = log_domain;
    r.attempts = attempts;
    queue_request(scheme, r);
}

void http_get(int log_domain, const str& context, const str& scheme, const str& host, const str& path,
              webclient_callback callback)
{
    http_client_request(log_domain, context, scheme, host, path, str("GET"), str(), http_headers("Accept", "*/*"),
                        callback, 1);
}

void http_get_url(int log_domain, const str& context, const str& url, webclient_callback callback)
{
    str scheme, host, path;
    split_url(url, scheme, host, path);
    if (host.is_empty()) {
        WEBCLIENT_LOG(4, log_domain, str(), "HTTP client: Cannot resolve URL %s", format_arg_str(url));
        return;
    }
    http_get(log_domain, context, scheme, host, path, callback);
}

void http_get_url_timeouts(int log_domain, const str& context, const str& url, webclient_callback callback,
                           int connect_timeout, int read_timeout)
{
    str scheme, host, path;
    split_url(url, scheme, host, path);
    if (host.is_empty()) {
        WEBCLIENT_LOG(4, log_domain, str(), "HTTP client: Cannot resolve URL %s", format_arg_str(url));
        return;
    }
    http_client_request_full(log_domain, context, scheme, host, path, str("GET"), str(),
                             http_headers("Accept", "*/*"), callback, connect_timeout, read_timeout, 1, true, true,
                             str());
}

str web_requests_size()
{
    ctrl_run_mutex.must_own("web_requests_size", 1);
    int count = 0;
    for (const auto& [key, host] : webclient_hosts)
        count += static_cast<int>(host.queue.size());
    std::vector<str> counters;
    for (const auto& [host, n] : webclient_counters)
        counters.push_back(format("{%j:%d}", format_arg_str(host), format_arg_int(n)));
    return format("{\"count\":%d,\"counters\":%j}", format_arg_int(count), format_arg_json_list(counters));
}

// ---- calls from the rest of the system ----

void webclient_on_dns_answer(const str& key, const str& type, const str& name, const str& answer)
{
    auto it = webclient_hosts.find(key);
    if (it == webclient_hosts.end())
        return;
    it->second.on_dns_answer(type, name, answer);
}

void webclient_timeout(const str& key)
{
    resource_usage_scope scope("Webclient timeout");
    auto it = webclient_hosts.find(key);
    if (it == webclient_hosts.end())
        return;
    webclient_host& host = it->second;
    if (host.state == webclient_idle)
        return;
    host.state = webclient_idle;
    host.socket.close();
    // A job: the main loop may be waiting on the socket just closed, or on
    // none of the next attempt's.
    hooks::wake_main_loop();
    if (host.queue.empty())
        return;
    WEBCLIENT_LOG(7, host.queue.front().log_domain, str(), "%s: Timeout", format_arg_str(key));
    host.complete(408, str(), http_headers());
}

void webclient_close(const str& key)
{
    resource_usage_scope scope("Webclient close");
    auto it = webclient_hosts.find(key);
    if (it == webclient_hosts.end())
        return;
    if (it->second.state == webclient_idle && it->second.socket.is_open()) {
        it->second.socket.close();
        hooks::wake_main_loop();
    }
}

void webclient_remove_finished()
{
    for (auto it = webclient_hosts.begin(); it != webclient_hosts.end();) {
        if (!it->second.is_finished()) {
            ++it;
            continue;
        }
        if (is_log_enabled(fac_webclient, 7))
            log_add_message_global(fac_webclient, 7, 0, format("Closing connection %s", format_arg_str(it->first)),
                                   str());
        it = webclient_hosts.erase(it);
    }
}

void webclient_serve(webclient_host& host, bool readable, bool writable)
{
    resource_usage_scope scope("Web client");
    if (writable) {
        if (host.is_connecting())
            host.send_request(true);
        else
            host.socket.send(str());
        // A failed write closes the descriptor (a refused connect shows
        // here): the connection has ended.
        if (!host.socket.is_open() && host.state != webclient_idle) {
            host.on_disconnect();
            return;
        }
    }
    if (readable && host.socket.is_open()) {
        const str bytes = host.socket.receive();
        if (bytes.is_empty())
            host.on_disconnect();
        else
            host.on_input(bytes);
    }
}
