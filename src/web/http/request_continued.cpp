// The second half of the request chain: call state and page playback, the
// login shortcuts, public pages, audio and administrator downloads, the
// login form and the general web interface.
#include "web/http/request_routing.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "net/sip/text_helpers.h"
#include "system/config_backup.h"
#include "web/connection/error_pages.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_response.h"
#include "web/http/later_branches.h"
#include "web/http/login_form.h"
#include "web/http/name_tables.h"
#include "web/http/request_helpers.h"
#include "web/http/static_files.h"
#include "web/http/audio_playback.h"
#include "web/http/basic_logins.h"
#include "web/http/call_state.h"

namespace {

bool is_public_page(const str& path, const str& first_segment)
{
    for (const char* page : {"welcome.htm", "fcmlogin.htm", "mobile_portal.htm", "usr_login.htm", "rawlogin.htm",
                             "makecall.htm"})
        if (path.equals(page))
            return true;
    for (const char* folder : {"img", "fonts", "css", "libraries", "js"})
        if (first_segment.equals(folder))
            return true;
    return false;
}

str parameter(const tcp_connection& c, const char* name)
{
    auto it = c.params.find(str(name));
    return it == c.params.end() ? str() : it->second;
}

bool has_parameter(const tcp_connection& c, const char* name)
{
    return c.params.count(str(name)) != 0;
}

// The administrator downloads; false when declined.
bool admin_download(tcp_connection& c, const str& path)
{
    if (!is_admin_session(c))
        return false;
    if (path.equals("certificate.cert")) {
        const int row = parameter(c, "id").to_int();
        if (row <= 0 || !tbl_certificates.row_exists(row))
            return false;
        http_send_ok_response(c, tbl_certificates.get(row, col::certificates::public_), str("application/x-x509-ca-cert"),
                              str(), true);
        c.set_session(str());
        return true;
    }
    if (path.equals(web_names::system_archive)) {
        if (write_backup_tar(c))
            send_download_response(c, str(tar_content_type), str());
        c.set_session(str());
        return true;
    }
    const str named = parameter(c, "domain");
    const int domain = named.is_integer() ? named.to_int() : find_domain(named);
    if (domain == 0)
        return false;
    // A hidden domain is the main administrator's alone, as over REST: its
    // archive holds every password of the tenant.
    if (find_web_session(c).level != web_level_administrator &&
        tbl_domains.get(domain, col::domains::visible).equals("false")) {
        PBX_LOG(fac_webserver, 4, "Domain %s is hidden; its archive is not given to this administrator",
                format_arg_str(get_domain_name(domain)));
        return false;
    }
    export_domain_xml(c, domain);
    send_download_response(c, str(tar_content_type), str());
    c.set_session(str());
    return true;
}

void general_handling(tcp_connection& c, const http_request_parts& p)
{
    if (p.method.equals("POST")) {
        if (p.content_type.equals("multipart/form-data")) {
            const str trim_set(" \t\r\n");
            const str value = c.headers.get_header(str("Content-Type"), str("c"), ':', trim_set);
            const int semicolon = value.find_char(';');
            const str elements = semicolon >= 0 ? value.substr_from(semicolon + 1).trim(trim_set) : str();
            parse_multipart_form(c, p.path, p.body, get_list_param(elements, str("boundary"), ';').trim(trim_set));
        } else {
            post_file(c, p.path);
        }
    } else if (p.method.equals("GET")) {
        if (c.params.empty())
            serve_web_file(c, p.path, get_if_modified_since(c.headers), c.domain_id, c.domain_id != 0 ? c.account_id : 0);
        else
            post_file(c, p.path);
    } else {
        c.send(str("<html>Unknown request</html>\n"));
    }
}

} // namespace

void http_request_continued(tcp_connection& c, const str& request, const http_request_parts& p)
{
    (void)request;
    const str& path = p.path;
    if (path.equals("call_state.htm")) {
        call_state_request(c);
        return;
    }
    if (path.equals("playpage.wav")) {
        playpage_request(c);
        return;
    }
    const bool with_session = has_web_session(c);
    if (!with_session && has_parameter(c, "auth") && parameter(c, "auth").to_lower().equals("basic")) {
        basic_login_request(c, path);
        return;
    }
    if (has_parameter(c, "page") && has_parameter(c, "username") && has_parameter(c, "password") &&
        link_login_request(c, path))
        return;
    if (!with_session) {
        if (is_public_page(path, p.first_segment))
            serve_web_file(c, path, get_if_modified_since(c.headers), 0, 0);
        else
            http_send_redirect(c, str("/") + str(web_names::welcome_page));
        return;
    }
    const str session_id = c.session_id;
    if (path.equals("audio.wav") || path.equals("message.wav") || path.equals("playback.wav") ||
        path.equals("playrec.wav")) {
        if (audio_request(c, path))
            return;
    } else if (path.equals("certificate.cert") || path.equals(web_names::system_archive) ||
               path.equals(web_names::domain_archive)) {
        if (admin_download(c, path))
            return;
    }
    if (find_web_session(c).level == web_level_login) {
        web_login_form(c, p, session_id);
        return;
    }
    general_handling(c, p);
    c.set_session(str());
}
