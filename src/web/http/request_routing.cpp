#include "web/http/request_routing.h"

#include <map>

#include "core/codec.h"
#include "core/hooks.h"
#include "crypto/hash.h"
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/blacklist.h"
#include "pbx/account/login_failures.h"
#include "net/web_files.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "net/sip/host_port.h"
#include "net/sip/text_helpers.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/connection/error_pages.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "core/encodings.h"
#include "web/http/http_response.h"
#include "web/http/name_tables.h"
#include "web/http/request_branches.h"
#include "web/http/request_helpers.h"
#include "web/http/request_scoring.h"
#include "web/http/static_files.h"
#include "web/http/call_control.h"
#include "web/http/post_api.h"
#include "web/http/soap_json_posts.h"
#include "web/http/standby_gate.h"
#include "web/http/xml_actions.h"
#include "web/provisioning/provisioning_requests.h"
#include "web/rest/rest_access.h"
#include "crypto/secret_compare.h"
#include "net/http_headers.h"

uint64_t http_request_count = 0;

namespace {

const str trim_set(" \t\r\n");

str up_to(const str& text, char separator)
{
    const int at = text.find_char(separator);
    return at >= 0 ? text.left(at) : text;
}

str up_to_any(const str& text, char a, char b)
{
    for (int i = 0; i < text.length(); i++)
        if (text.data()[i] == a || text.data()[i] == b)
            return text.left(i);
    return text;
}

bool starts_with(const str& text, const char* prefix)
{
    int n = 0;
    while (prefix[n])
        n++;
    return text.length() >= n && text.left(n).equals(prefix);
}

str header(const str& headers, const char* name)
{
    return headers.get_header(str(name), ':', trim_set);
}

// The request line's words and what the routing derives from them.
http_request_parts request_parts(const str& request, const str& headers)
{
    http_request_parts p;
    int line_end = 0;
    while (line_end < request.length() && request.data()[line_end] != '\r' && request.data()[line_end] != '\n')
        line_end++;
    const str line = request.left(line_end);
    p.method = line.word(0, str(" "));
    p.method_token = up_to(p.method, '/');
    p.target = line.word(1, str(" "));
    int slashes = 0;
    while (slashes < p.target.length() && p.target.data()[slashes] == '/')
        slashes++;
    p.path = p.target.substr_from(slashes);
    p.plain_path = up_to(p.path, '?');
    p.resource = up_to_any(p.path, '?', '&');
    p.first_segment = up_to(p.resource, '/');
    int query_start = 0;
    while (query_start < p.target.length() && p.target.data()[query_start] != '?' && p.target.data()[query_start] != '&')
        query_start++;
    while (query_start < p.target.length() && (p.target.data()[query_start] == '?' || p.target.data()[query_start] == '&'))
        query_start++;
    p.query = p.target.substr_from(query_start);
    p.content_type = up_to(headers.get_header(str("Content-Type"), str("c"), ':', trim_set), ';').trim(trim_set).to_lower();
    const int crlf = request.find(str("\r\n\r\n"));
    if (crlf >= 0) {
        p.body = request.substr_from(crlf + 4);
    } else {
        const int lf = request.find(str("\n\n"));
        p.body = lf >= 0 ? request.substr_from(lf + 2) : str();
    }
    return p;
}

// The header block: from the second line up to the empty line.
str header_block(const str& request)
{
    const int crlf = request.find(str("\r\n\r\n"));
    if (crlf >= 0)
        return request.left(crlf + 2);
    const int lf = request.find(str("\n\n"));
    return lf >= 0 ? request.left(lf + 1) : request;
}

bool accepts_deflate(const str& value)
{
    for (int i = 0;; i++) {
        const str item = value.word(i, str(","));
        if (item.is_empty())
            return false;
        if (item.trim(trim_set).equals("deflate"))
            return true;
    }
}

// A short fingerprint in place of a secret in a log line.
str fingerprint(const str& secret)
{
    return str("sha256:") + hex_encode(sha256_digest(secret), false).left(8);
}

str loggable_target(const str& target);

// The header block for the log: credentials and cookies as fingerprints,
// and the request line's target as loggable_target gives it.
str loggable_headers(const str& block)
{
    str out;
    str rest = block;
    bool first = true;
    while (!rest.is_empty()) {
        const str line = rest.pop_line();
        if (first) {
            first = false;
            out.append(line.word(0, str(" ")) + str(" ") + loggable_target(line.word(1, str(" "))) + str(" ") +
                       line.word(2, str(" ")) + str("\r\n"));
            continue;
        }
        const int colon = line.find_char(':');
        const str name = colon > 0 ? line.left(colon).trim(trim_set).to_lower() : str();
        if (name.equals("authorization") || name.equals("proxy-authorization") || name.equals("cookie"))
            out.append(line.left(colon + 1) + str(" ") + fingerprint(line.substr_from(colon + 1).trim(trim_set)));
        else
            out.append(line);
        out.append("\r\n");
    }
    return out;
}

// The target for the log: the values of secret parameters as fingerprints.
str loggable_target(const str& target)
{
    str out;
    int i = 0;
    while (i < target.length()) {
        const char ch = target.data()[i];
        out.append_char(ch);
        i++;
        if (ch != '?' && ch != '&')
            continue;
        int end = i;
        while (end < target.length() && target.data()[end] != '&')
            end++;
        const str pair = target.substr(i, end - i);
        const int equals = pair.find_char('=');
        const str name = (equals >= 0 ? pair.left(equals) : pair).to_lower();
        if (equals >= 0 && (name.equals("pass") || name.equals("password") || name.equals("login_password") ||
                            name.equals("auth") || name.equals("token")))
            out.append(pair.left(equals + 1) + fingerprint(pair.substr_from(equals + 1)));
        else
            out.append(pair);
        i = end;
    }
    return out;
}

// Step 12: an extension's web password presented with Basic. The user is
// "200@example.test" or, in the domain of the Host, "200", as the REST
// API takes it. A wrong password of an extension counts as its failed
// login, unless the request is one of the REST API's, whose access checks
// count it (once) where they decide; credentials naming no extension are
// left to whoever checks them.
void basic_prelude(tcp_connection& c, bool counts)
{
    const str authorization = header(c.headers, "Authorization");
    const http_basic_credentials b = http_read_basic(authorization, {.scheme = basic_scheme::exact});
    if (!b.basic)
        return;
    const str& decoded = b.decoded;
    const str& user = b.user;
    const int at = user.find_char('@');
    const str name = at >= 0 ? user.left(at) : user;
    const int domain = find_domain(at >= 0 ? user.substr_from(at + 1) : up_to(c.host, ':'));
    const int account = domain == 0 || name.is_empty() ? 0 : find_account(domain, name);
    if (account == 0 || !is_extension(account))
        return;
    const str web_pass = get_account_setting(account, "web_pass");
    const bool holds = !web_pass.is_empty() && secrets_equal(decoded, user + str(":") + web_pass);
    if (!holds) {
        // The request goes on without an account, but the failed login
        // counts toward the black-listing of the client (unless the
        // credentials are a SOAP client's, which the SOAP post checks).
        if (counts && !is_trusted_soap_credential(authorization)) {
            count_login_failure(c, login_account::user(account));
            c.basic_failure_counted = true;
        }
        return;
    }
    if (login_locked(login_account::user(account)) || !check_second_factor(account, str()))
        return;
    login_succeeded(login_account::user(account));
    c.domain_id = domain;
    c.account_id = account;
    PBX_LOG(fac_webserver, 8, "User %s authenticated with Basic authentication", format_arg_str(user));
}

// Step 13: the items of "Connection"; true when an upgrade ended the request.
bool connection_items(tcp_connection& c, const str& request)
{
    if (c.close_after_response)
        return false;
    const str value = up_to(header(c.headers, "Connection"), ';').trim(trim_set).to_lower();
    for (int i = 0;; i++) {
        const str item = value.word(i, str(",")).trim(trim_set);
        if (value.word(i, str(",")).is_empty())
            return false;
        if (item.equals("close"))
            c.close_after_response = true;
        else if (item.equals("upgrade") && websocket_upgrade(c, request))
            return true;
    }
}

// A session whose administrator was removed since the login ends here:
// the request goes on without it, as one that never had a session.
void end_session_of_removed_admin(tcp_connection& c)
{
    const auto it = web_sessions.find(c.session_id);
    if (it == web_sessions.end() || admin_session_holds(it->second))
        return;
    const int domain = it->second.value(str("login_domain")).to_int();
    const str text = format("Session of the removed administrator %s ended",
                            format_arg_str(it->second.value(str("login_name"))));
    log_web_session(domain, 4, text);
    remove_web_session(c.session_id);
    c.set_session(str());
}

void route(tcp_connection& c, const str& request)
{
    c.headers = header_block(request);
    c.host = get_host_part(header(c.headers, "Host"));
    if (ctrl_read_registry(setting::ignore_wrong_domain).equals("true")) {
        const str name = up_to(c.host, ':');
        if (find_domain(name) == 0 && !name.to_lower().equals(ctrl_read_registry(setting::sys_adr).to_lower())) {
            send_error_page(c, str("404 Not Found"), str("Not Found"), str("Please use a valid domain name."));
            count_request_uri(request.word(1, str(" \r\n")));
            return;
        }
    }
    http_request_parts p = request_parts(request, c.headers);
    if (p.method_token.equals("HTTP"))
        return;
    c.set_session(session_id_of_cookie(header(c.headers, "Cookie")));
    end_session_of_removed_admin(c);
    c.http_version = request.word(2, str(" \r\n"));
    {
        const str numbers = c.http_version.substr_from(c.http_version.find_char('/') + 1);
        const int major = up_to(numbers, '.').to_int();
        const int dot = numbers.find_char('.');
        const int minor = dot >= 0 ? numbers.substr_from(dot + 1).to_int() : 0;
        if (major <= 1 && minor <= 0)
            c.close_after_response = true;
    }
    if (is_log_enabled(fac_webserver, 9))
        log_add_message_global(fac_webserver, 9, 0,
                               format("Request from %s for %s", format_arg_str(c.socket.get_peer_address().to_string()),
                                      format_arg_str(loggable_target(p.target))),
                               loggable_headers(c.headers));
    if (starts_with(p.target, "/.well-known/acme-challenge/")) {
        http_send_ok_response(c, hooks::acme_challenge_answer(p.target), str("application/octet-stream"), str(), true);
        count_request_uri(p.path);
        return;
    }
    const str origin = header(c.headers, "Origin");
    c.origin = origin;
    const bool with_session = has_web_session(c);
    if (with_session) {
        refresh_web_session(c);
        web_session& s = find_web_session(c);
        s.value(str("filename")) = p.path;
        s.value(str("host")) = c.host;
        s.value(str("scheme")) = str(c.is_tls ? "https://" : "http://");
        s.request_params = c.params;
        c.domain_id = s.value(str("domain")).to_int();
        c.account_id = s.value(str("id")).to_int();
        if (!origin.is_empty()) {
            if ((s.origin.is_empty() && s.level != web_level_login) || p.target.equals("/rest/system/session")) {
                s.origin = origin;
                c.origin = origin;
            } else if (!(s.origin == origin)) {
                PBX_LOG(fac_webserver, 2, "Request from domain %s is not the same like %s", format_arg_str(origin),
                        format_arg_str(s.origin));
                // A refused Origin is not echoed as allowed.
                c.origin.clear();
                http_send_response(c, 403, str("Forbidden"), str(), str());
                count_request_uri(p.path);
                return;
            }
        }
    } else {
        c.account_id = 0;
        c.domain_id = 0;
        basic_prelude(c, !starts_with(p.path, "rest/"));
    }
    if (connection_items(c, request))
        return;
    if (refuse_standby_write(c, p, with_session))
        return;

    if (starts_with(p.path, "rest/")) {
        handle_rest_request(c, p.method, up_to_any(p.target, '?', '&'), p.body, header(c.headers, "Content-Type"),
                            header(c.headers, "host").to_lower(), p.query);
        return;
    }
    if (starts_with(p.path, "app/")) {
        count_request_uri(p.path);
        pnp_app_request(c, p.method, p.target, p.body, header(c.headers, "Content-Type"), header(c.headers, "Host"),
                        header(c.headers, "User-Agent"), header(c.headers, "Authorization"));
        return;
    }
    if (!with_session && provisioning_request(c, p.method, p.path, request))
        return;
    count_request_uri(p.plain_path);
    const int host_domain = find_domain(c.host);
    if (host_domain != 0 && tbl_domains.get(host_domain, col::domains::sms_enabled).equals("domain")) {
        const str prefix = tbl_domains.get(host_domain, col::domains::sms_recv_prefix);
        if (!prefix.is_empty() &&
            text_message_request(c, host_domain, p.method, p.path, prefix, request, p.method_token))
            return;
    }
    if (!ctrl_read_registry(setting::sms_provider).is_empty() &&
        text_message_request(c, 0, p.method, p.path, ctrl_read_registry(setting::sms_recv_prefix), request,
                             p.method_token))
        return;
    c.accept_encoding = accepts_deflate(header(c.headers, "Accept-Encoding")) ? str("deflate") : str();
    c.user_agent = header(c.headers, "User-Agent");
    p.path = tftp_folder_path(c, p.path);
    p.resource = up_to_any(p.path, '?', '&');
    p.first_segment = up_to(p.resource, '/');
    if (p.content_type.equals("text/xml") || p.content_type.equals("application/xml")) {
        if (soap_post(c, request, p.body))
            return;
    } else if (p.content_type.equals("application/json")) {
        json_post(c, request, p.body);
        return;
    }
    if (p.resource.equals(web_names::robots_file) || p.resource.equals("favicon.ico")) {
        serve_web_file(c, p.resource, str(), 0, 0);
        return;
    }
    if (p.first_segment.equals("tftp") && is_safe_path(p.resource)) {
        tftp_folder_request(c, p.resource);
        return;
    }
    const int slash = p.resource.find_char('/');
    const str second = slash >= 0 ? p.resource.substr_from(slash + 1) : str();
    if (p.resource == p.path && !p.first_segment.equals("img") && !second.is_empty() && is_safe_path(second)) {
        str modified;
        const str content = get_file(p.resource, modified, 0, 0);
        if (!content.is_empty()) {
            http_send_ok_response(c, content, mime_type_of(p.resource), modified, true);
            return;
        }
    } else if (p.resource.equals("usr_callbutton.htm")) {
        serve_web_file(c, p.resource, str(), 0, 0);
        return;
    } else if (p.first_segment.equals("x.cgi")) {
        send_error_page(c, str("500 Loop Detected"), str("Loop Detected"), str("Request would create a loop"));
        return;
    }
    c.params.clear();
    const int question = p.path.find_char('?');
    if (question >= 0)
        parse_query_string(p.path.substr_from(question + 1), c.params);
    if (p.method.equals("POST") && p.content_type.equals("application/x-www-form-urlencoded")) {
        std::map<str, str> form;
        parse_query_string(p.body, form);
        for (const auto& [name, value] : form)
            c.params[name] = value;
    }
    if (!with_session && p.first_segment.equals("post.htm")) {
        post_htm_request(c, request, p.body);
        return;
    }
    p.path = p.resource.is_empty() ? str(web_names::welcome_page) : p.resource;
    if (p.first_segment.equals(web_names::ajax_page) && with_session) {
        ajax_request(c, p.path, p.body);
        return;
    }
    if (p.path.equals("remote_call.htm") || p.path.equals("answer_call.htm") || p.path.equals("hangup_call.htm") ||
        p.path.equals("holdresume_call.htm")) {
        call_control_request(c, p.path);
        return;
    }
    http_request_continued(c, request, p);
}

} // namespace

void http_request_handler(tcp_connection& c, const str& request)
{
    http_request_count++;
    route(c, request);
}
