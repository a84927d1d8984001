#include "web/connection/error_pages.h"

#include "core/format.h"
#include "core/log.h"
#include "net/deflate.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"

void send_error_page(tcp_connection& c, const str& status, const str& heading, const str& text)
{
    const bool global = is_log_enabled(fac_webserver, 9);
    const bool domain = c.domain_id > 0 && is_domain_log_enabled(fac_webserver, 9, c.domain_id);
    if (global || domain) {
        const str line = format("Return error %s", format_arg_str(status));
        if (global)
            log_add_message_global(fac_webserver, 9, 0, line, str());
        if (domain)
            log_add_message_domain(fac_webserver, 9, c.domain_id, line, str());
    }
    str body("<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>");
    body.append(html_escape(heading));
    body.append("</h1>\r\n<b>");
    body.append(html_escape(text));
    body.append("</b>\r\n<p>Please ask your system administrator to check the log file.</p>\r\n</body></html>\r\n");
    str answer = c.http_version;
    answer.append(" ");
    answer.append(status);
    answer.append("\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n");
    answer.append(get_http_extra_headers(c));
    answer.append(format("Content-Length: %d\r\n\r\n", format_arg_int(body.length())));
    answer.append(body);
    c.send(answer);
}

bool deflate_body_if_accepted(const tcp_connection& c, const str& content_type, str& head_lines, str& body)
{
    if (!should_deflate(c, content_type, body, 256))
        return false;
    body = deflate_sync_flush(body);
    head_lines.append("Content-Encoding: deflate\r\n");
    return true;
}

void send_download_response(tcp_connection& c, const str& content_type, const str& file_name)
{
    const bool compressed = is_compressible_type(content_type) && c.accept_encoding.equals("deflate");
    if (compressed) {
        str whole;
        for (const str& piece : c.body)
            whole.append(piece);
        c.body.clear();
        c.body.push_back(deflate_sync_flush(whole));
    }
    int64_t length = 0;
    for (const str& piece : c.body)
        length += piece.length();
    str head = status_head(c, "200 Ok");
    head.append("Content-Type: ");
    head.append(content_type);
    head.append("\r\n");
    if (content_type.equals("text/html"))
        head.append("Cache-Control: no-cache\r\nCache-Control: no-store\r\n");
    head.append(server_line());
    head.append(get_http_extra_headers(c));
    if (compressed)
        head.append(format("Content-Encoding: %s\r\n", format_arg_str(c.accept_encoding)));
    if (!file_name.is_empty())
        head.append(format("Content-Disposition: attachment; filename=\"%s\"\r\n", format_arg_str(header_value(file_name))));
    head.append(format("Content-Length: %d\r\n\r\n", format_arg_int64(length)));
    // The head and every piece wait on the socket and leave with one flush.
    const bool was_slowed = c.slowed;
    c.slowed = true;
    c.send(head);
    for (const str& piece : c.body)
        c.send(piece);
    c.slowed = was_slowed;
    c.body.clear();
    c.send(str());
}

str escape_double_quotes(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) {
        if (text.data()[i] == '"')
            out.append_char('\\');
        out.append_char(text.data()[i]);
    }
    return out;
}
