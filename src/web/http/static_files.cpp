#include "web/http/static_files.h"

#include "core/format.h"
#include "core/log.h"
#include "net/web_files.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/date_formats.h"
#include "web/connection/error_pages.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"
#include "web/http/http_response.h"
#include "web/page_templates.h"
#include "web/rest/byte_ranges.h"

namespace {

bool ends_with(const str& text, const char* ending)
{
    int n = 0;
    while (ending[n])
        n++;
    return text.length() >= n && text.substr_from(text.length() - n).equals(ending);
}

str strip_extension(const str& name)
{
    for (int i = name.length() - 1; i >= 0; i--) {
        if (name.data()[i] == '.')
            return name.left(i);
        if (name.data()[i] == '/')
            break;
    }
    return name;
}

} // namespace

str mime_type_of(const str& name)
{
    struct ending_type {
        const char* ending;
        const char* type;
    };
    static const ending_type types[] = {
        {".gif", "image/gif"}, {".jpg", "image/jpeg"}, {".png", "image/png"},   {".tif", "image/tiff"},
        {".bmp", "image/bmp"}, {".ico", "image/x-icon"}, {".css", "text/css"}, {".wav", "audio/wav"},
        {".svg", "image/svg+xml"},
    };
    if (name.length() >= 4) {
        const str last4 = name.substr_from(name.length() - 4);
        for (const ending_type& t : types)
            if (last4.equals(t.ending))
                return str(t.type);
    }
    if (ends_with(name, ".js"))
        return str("application/javascript");
    return str("application/octet-stream");
}

void serve_web_file(tcp_connection& c, const str& file_name, const str& if_modified_since, int domain, int account)
{
    if (file_name.length() >= 4 && ends_with(file_name, ".js") && !(file_name.left(3).equals("js/"))) {
        send_error_page(c, str("404 Not Found"), format("File %s not found.", format_arg_str(file_name)),
                        str("This file was not found or is not accessible"));
        return;
    }
    str content, modified;
    const bool with_session = has_web_session(c);
    if (with_session) {
        // An account's own copies of the files (which its user stores) go to
        // that account's own login only, and a domain's copies (which its
        // administrators store) to the logins of that domain: an
        // administrator above them who views the account or the domain gets
        // the copies of his own level, so that no page or script written
        // below runs in his session.
        web_session& session = find_web_session(c);
        const bool own_login =
            session.level == web_level_user && session.value(str("login_id")).to_int() == c.account_id;
        const bool domain_login = (session.level == web_level_user || session.level == web_level_domain) &&
                                  session.value(str("login_domain")).to_int() == c.domain_id;
        content = get_file(file_name, modified, domain_login ? c.domain_id : 0, own_login ? c.account_id : 0);
        if (send_content_range(c, content, modified))
            return;
    } else if (domain != 0) {
        content = get_file(file_name, modified, domain, account);
    } else {
        content = get_file(file_name, modified, find_domain(c.host), 0);
    }
    if (content.is_empty() && modified.is_empty()) {
        const str line = format("Web Server: File %s not found (%s)", format_arg_str(file_name),
                                format_arg_str(c.socket.get_peer_address().to_string()));
        if (is_log_enabled(fac_webserver, 8))
            log_add_message_global(fac_webserver, 8, 0, line, str());
        if (domain > 0 && is_domain_log_enabled(fac_webserver, 8, domain))
            log_add_message_domain(fac_webserver, 8, domain, line, str());
        str shown;
        if (with_session) {
            str& err = find_web_session(c).value(str("err_web"));
            shown = err;
            err.clear();
        }
        send_error_page(c, str("404 Not Found"), str("File ") + file_name + str(" not found."), shown);
        return;
    }
    if (ends_with(file_name, ".htm") || ends_with(file_name, ".html") || ends_with(file_name, ".xml") ||
        ends_with(file_name, ".txt")) {
        web_session* session = with_session ? &find_web_session(c) : nullptr;
        const bool edit_mode = session != nullptr && session->value(str("editmode")).equals("true");
        if (edit_mode && content.left(15).to_lower().equals("<!doctype html>"))
            c.translation_items.clear();
        expand_page_template(c, content, file_name);
        if (edit_mode) {
            str language = session->value(str("lang"));
            if (language.is_empty())
                language = str("en");
            str items;
            for (const auto& [file, item] : c.translation_items) {
                if (!items.is_empty())
                    items.append(",");
                items.append(format("{\"item\":%j,\"file\":%j,\"content\":%j}", format_arg_str(item), format_arg_str(file),
                                    format_arg_str(translate_text(strip_extension(file), item, language))));
            }
            session->value(str("itemlist")) = str("[") + items + str("]");
        }
        const char* type = ends_with(file_name, ".txt") ? "text/plain" : ends_with(file_name, ".xml") ? "text/xml" : "text/html";
        send_download_response(c, str(type), str());
        return;
    }
    if (!modified.is_empty() && !if_modified_since.is_empty() && is_not_modified_since(if_modified_since, modified)) {
        str answer = status_head(c, "304 Not Modified");
        answer.append(server_line());
        answer.append("Connection: keep-alive\r\nKeep-Alive: timeout=15\r\n\r\n");
        c.send(answer);
        return;
    }
    const str type = mime_type_of(file_name);
    str head = status_head(c, "200 Ok");
    str body = content;
    deflate_body_if_accepted(c, type, head, body);
    head.append(server_line());
    if (!modified.is_empty())
        head.append(format("Connection: keep-alive\r\nKeep-Alive: timeout=15\r\nLast-Modified: %s\r\nCache-Control: public\r\n",
                           format_arg_str(header_value(modified))));
    else
        head.append("Connection: keep-alive\r\n");
    head.append(format("Content-Type: %s\r\nContent-Length: %d\r\n%s\r\n", format_arg_str(type),
                       format_arg_int(body.length()), format_arg_str(get_http_extra_headers(c))));
    head.append(body);
    c.send(head);
}
