#include "web/http/http_response.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "net/deflate.h"
#include "pbx/locale/date_formats.h"
#include "system/resource_usage.h"
#include "net/connection/tcp_connection.h"
#include "system/startup_state.h"
#include "web/http/http_auth.h"

namespace {

#if defined(__x86_64__)
constexpr const char* build_platform = "x86_64";
#elif defined(__aarch64__)
constexpr const char* build_platform = "aarch64";
#else
constexpr const char* build_platform = "unix";
#endif

constexpr int response_threshold = 256;
constexpr int ok_threshold = 1024;

void log_webserver(int domain, int level, const str& text, const str& extra)
{
    if (is_log_enabled(fac_webserver, level))
        log_add_message_global(fac_webserver, level, 0, text, extra);
    if (domain > 0 && is_domain_log_enabled(fac_webserver, level, domain))
        log_add_message_domain(fac_webserver, level, domain, text, extra);
}

// The head of http_send_response and its no-cache form; sent_body is the
// body as it goes out (deflated or not), sent behind the head.
str compose_response(tcp_connection& c, int code, const str& reason, const str& content_type, const str& body,
                     bool nocache, str& sent_body, const char* extra_lines = "")
{
    sent_body = body;
    bool deflated = false;
    if (should_deflate(c, content_type, body, response_threshold)) {
        resource_usage_scope scope("Compress", content_type);
        sent_body = deflate_sync_flush(body);
        deflated = true;
    }
    str answer = format("%s %d %s\r\n", format_arg_str(c.http_version), format_arg_int(code), format_arg_str(reason));
    if (nocache)
        answer.append("Cache-Control: no-cache\r\n");
    if (deflated)
        answer.append("Content-Encoding: deflate\r\n");
    answer.append(extra_lines);
    answer.append(format("Content-Type: %s\r\nContent-Length: %d\r\n%s\r\n", format_arg_str(content_type),
                         format_arg_int(sent_body.length()), format_arg_str(get_http_extra_headers(c))));
    return answer;
}

str compose_ok_head(tcp_connection& c, const str& body, const str& content_type, const str& last_modified,
                    bool keep_alive, str* sent_body)
{
    const bool deflated = should_deflate(c, content_type, body, ok_threshold);
    str answer = status_head(c, "200 Ok");
    if (deflated)
        answer.append("Content-Encoding: deflate\r\n");
    if (sent_body != nullptr) {
        *sent_body = deflated ? deflate_sync_flush(body) : body;
        answer.append(format("Content-Length: %d\r\n", format_arg_int(sent_body->length())));
    }
    answer.append(server_line());
    answer.append(get_http_extra_headers(c));
    if (keep_alive)
        answer.append("Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n");
    if (!last_modified.is_empty())
        answer.append(format("Last-Modified: %s\r\nCache-Control: public\r\n", format_arg_str(header_value(last_modified))));
    else
        answer.append("Cache-Control: no-cache\r\n");
    if (!content_type.is_empty())
        answer.append(format("Content-Type: %s\r\n", format_arg_str(content_type)));
    answer.append("\r\n");
    return answer;
}

str audio_head(tcp_connection& c, const str& file_name, bool download)
{
    str answer = status_head(c, "200 Ok");
    answer.append(server_line());
    answer.append("Cache-Control: no-cache\r\n");
    if (download)
        answer.append(format("Content-Disposition: attachment; filename=\"%s\"\r\n", format_arg_str(header_value(file_name))));
    answer.append("Content-Type: audio/wav\r\n");
    answer.append(get_http_extra_headers(c));
    answer.append(format("Content-Length: %d\r\n\r\n", format_arg_int64(c.audio_reader ? c.audio_reader->total_length() : 0)));
    return answer;
}

} // namespace

str http_date()
{
    return format_gmt_month_date(int64_t(time_ms::now().seconds()));
}

str status_head(const tcp_connection& c, const char* status)
{
    str head = c.http_version;
    head.append(" ");
    head.append(status);
    head.append("\r\nDate: ");
    head.append(http_date());
    head.append("\r\n");
    return head;
}

bool is_compressible_type(const str& t)
{
    static const char* const types[] = {"text/plain",      "text/xml",         "text/html",       "text/css",
                                        "application/javascript", "application/json", "application/xml",
                                        "image/svg+xml"};
    for (const char* type : types)
        if (t.equals(type))
            return true;
    return false;
}

str server_line()
{
    return format("Server: PBX/%s (%s)\r\n", format_arg_cstr(pbx_version), format_arg_cstr(build_platform));
}

str get_http_extra_headers(tcp_connection& c)
{
    str extra;
    for (const str& cookie : c.cookies)
        extra.append(format("Set-Cookie: %s\r\n", format_arg_str(header_value(cookie))));
    c.cookies.clear();
    if (!c.origin.is_empty())
        extra.append(format("Access-Control-Allow-Origin: %s\r\nAccess-Control-Allow-Credentials: true\r\n"
                            "Access-Control-Expose-Headers: Date\r\n",
                            format_arg_str(header_value(c.origin))));
    return extra;
}

bool should_deflate(const tcp_connection& c, const str& content_type, const str& body, int threshold)
{
    return body.length() > threshold && is_compressible_type(content_type) && c.accept_encoding.equals("deflate");
}

void http_send_response(tcp_connection& c, int code, const str& reason, const str& content_type, const str& body)
{
    str sent;
    const str head = compose_response(c, code, reason, content_type, body, false, sent);
    c.send_parts(head, sent);
}

namespace {

// The REST answer's log line and the body kept for a script.
void log_rest_answer(tcp_connection& c, int code, const str& reason, const str& content_type, const str& body)
{
    const int level = 8;
    const bool wanted = is_log_enabled(fac_webserver, level) ||
                        (c.domain_id > 0 && is_domain_log_enabled(fac_webserver, level, c.domain_id));
    if (wanted) {
        if (c.secret_answer && !body.is_empty())
            log_webserver(c.domain_id, level,
                          format("REST: Return %d %s (%s)", format_arg_int(code), format_arg_str(reason),
                                 format_arg_str(content_type)),
                          str("sha256:") + hex_encode(sha256_digest(body), false).left(8));
        else if (body.is_empty())
            log_webserver(c.domain_id, level, format("REST: Return %d %s", format_arg_int(code), format_arg_str(reason)),
                          str());
        else if (body.length() >= 4096)
            log_webserver(c.domain_id, level,
                          format("REST: Return %d %s (%s) ... (%d bytes)", format_arg_int(code), format_arg_str(reason),
                                 format_arg_str(content_type), format_arg_int(body.length())),
                          body.left(4096));
        else
            log_webserver(c.domain_id, level,
                          format("REST: Return %d %s (%s)", format_arg_int(code), format_arg_str(reason),
                                 format_arg_str(content_type)),
                          body);
    }
    if (code >= 200 && code <= 299)
        c.last_response_body = body;
}

} // namespace

void http_send_response_nocache(tcp_connection& c, int code, const str& reason, const str& content_type,
                                const str& body)
{
    str sent;
    const str head = compose_response(c, code, reason, content_type, body, true, sent);
    c.send_parts(head, sent);
    log_rest_answer(c, code, reason, content_type, body);
}

void http_send_foreign_content(tcp_connection& c, const str& content_type, const str& body)
{
    str sent;
    const str head = compose_response(c, 200, str("Ok"), header_value(content_type), body, true, sent,
                                      "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: sandbox\r\n");
    c.send_parts(head, sent);
    log_rest_answer(c, 200, str("Ok"), content_type, body);
}

void http_send_ok_response(tcp_connection& c, const str& body, const str& content_type, const str& last_modified,
                           bool keep_alive)
{
    str sent;
    const str head = compose_ok_head(c, body, content_type, last_modified, keep_alive, &sent);
    c.send_parts(head, sent);
}

void http_send_head_response(tcp_connection& c, const str& body, const str& content_type, const str& last_modified,
                             bool keep_alive)
{
    c.send(compose_ok_head(c, body, content_type, last_modified, keep_alive, nullptr));
}

void http_send_audio_header(tcp_connection& c)
{
    c.send(audio_head(c, str(), false));
}

void http_send_audio_download_header(tcp_connection& c, const str& file_name)
{
    c.send(audio_head(c, file_name, true));
}

void http_send_redirect(tcp_connection& c, const str& location)
{
    slowdown(c, 1);
    const str target = header_value(location);
    const str body = format("<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\nIf you don't get redirected "
                            "automatically, please click <a href=\"%s\">here</a>\r\n</body></html>\r\n",
                            format_arg_str(html_escape(target)));
    str answer = format("%s 302 Moved Temporarily\r\nLocation: %s\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\n"
                        "Cache-Control: no-store\r\nContent-Length: %d\r\n\r\n",
                        format_arg_str(c.http_version), format_arg_str(target), format_arg_int(body.length()));
    answer.append(body);
    c.send(answer);
}

str html_escape(const str& text)
{
    str out;
    out.reserve(text.length());
    for (int i = 0; i < text.length(); i++) {
        const char ch = text.data()[i];
        switch (ch) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '"':
            out.append("&quot;");
            break;
        case '\'':
            out.append("&#39;");
            break;
        default:
            out.append_char(ch);
            break;
        }
    }
    return out;
}

str header_value(const str& text)
{
    if (text.find_char('\r') < 0 && text.find_char('\n') < 0)
        return text;
    str out;
    for (int i = 0; i < text.length(); i++)
        if (text.data()[i] != '\r' && text.data()[i] != '\n')
            out.append_char(text.data()[i]);
    return out;
}
