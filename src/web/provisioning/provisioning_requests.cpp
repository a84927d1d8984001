#include "web/provisioning/provisioning_requests.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/locale.h"
#include "pbx/provisioning/pnp_definitions.h"
#include "services/provisioning/pnp_files.h"
#include "services/provisioning/pnp_matching.h"
#include "services/provisioning/pnp_operations.h"
#include "services/provisioning/pnp_requester.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/connection/error_pages.h"
#include "net/connection/tcp_connection.h"
#include "core/encodings.h"
#include "web/http/http_auth.h"
#include "web/http/http_response.h"
#include "web/http/request_helpers.h"
#include "web/http/request_scoring.h"
#include "web/http/static_files.h"
#include "web/provisioning/app_script_answer.h"
#include "pbx/account/login_failures.h"
#include "net/http_headers.h"

namespace {

constexpr int http_list = 3;
const str trim_set(" \t\r\n");

bool begins(const str& text, const char* prefix)
{
    const str p(prefix);
    return text.length() >= p.length() && text.left(p.length()) == p;
}

bool ends(const str& text, const char* suffix)
{
    const str s(suffix);
    return text.length() >= s.length() && text.right(s.length()) == s;
}

str header(const str& headers, const char* name)
{
    return headers.get_header(str(name), ':', trim_set);
}

str param(const std::map<str, str>& params, const char* name)
{
    auto it = params.find(str(name));
    return it == params.end() ? str() : it->second;
}

// Lines of facility PROV go to the global log and to the domain's.
void log_prov(int domain, int level, const str& text, const str& extra)
{
    if (is_log_enabled(fac_prov, level))
        log_add_message_global(fac_prov, level, 0, text, extra);
    if (domain > 0 && is_domain_log_enabled(fac_prov, level, domain))
        log_add_message_domain(fac_prov, level, domain, text, extra);
}

bool is_real_mac(const str& mac)
{
    return !mac.is_empty() && !mac.equals("000000000000");
}

// A request that found nothing to give (counted for the address and port,
// so a phone's many files on many connections do not add up).
void count_failure(tcp_connection& c)
{
    record_auth_failure(time_ns::now(), c.socket.get_peer_address(), 1, http_list, str("PROV"), c.headers);
}

// Credentials that proved nobody: a failed login, counted where every
// failed login is.
void count_login(tcp_connection& c)
{
    count_failed_login(c.socket.get_peer_address(), 1, login_account(), str("PROV"), c.headers);
}

bool contains(const std::vector<int>& list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The device's accounts when the credentials of an account were shown: all
// of them only when that account is one of them, so that one tenant's
// password never opens another tenant's phone.
std::vector<int> accounts_of_authenticated(int domain, const str& mac, const ip_address& peer, int account,
                                           const str& user_agent)
{
    const std::vector<int> all = pnp_device_accounts(domain, mac, peer, true, user_agent);
    return contains(all, account) ? all : std::vector<int>();
}

} // namespace

bool is_provisioning_candidate(const str& path)
{
    if (path.is_empty() || path.equals("welcome.htm") || path.equals("rawlogin.htm") || path.equals("makecall.htm"))
        return false;
    const int question = path.find_char('?');
    if ((question >= 0 ? path.left(question) : path).equals("websocket"))
        return false;
    for (const char* prefix : {"dom_", "reg_", "usr_", "img/", "css/", "js/", "fonts/"})
        if (begins(path, prefix))
            return false;
    return !ends(path, ".php");
}

bool provisioning_request(tcp_connection& c, const str&, const str& path, const str& request)
{
    if (!is_provisioning_candidate(path))
        return false;
    const int question = path.find_char('?');
    const str plain = question >= 0 ? path.left(question) : path;
    const str user_agent = header(c.headers, "User-Agent");
    str file_name;
    if (!pnp_request(c.host, plain, user_agent, file_name))
        return false;
    c.domain_id = find_domain(c.host);
    // Parameters of an earlier request on the connection do not carry over.
    c.params.clear();
    if (question >= 0)
        parse_query_string(path.substr_from(question + 1), c.params);
    const int crlf = request.find(str("\r\n\r\n"));
    c.params[str("body")] = crlf >= 0 ? request.substr_from(crlf + 4) : str();
    c.params[str("resource")] = request.word(1, str(" \r\n"));
    c.params[str("host")] = c.host;
    c.params[str("http_host")] = header(c.headers, "Host");
    c.params[str("http_scheme")] = str(c.is_tls ? "https://" : "http://");
    c.params[str("user-agent")] = user_agent;
    log_prov(0, 9, format("Provision for User-Agent %s", format_arg_str(user_agent)), str());
    pnp_file_request(c, file_name, request, c.params);
    return true;
}

void pnp_file_request(tcp_connection& c, const str& file_name, const str& request, std::map<str, str>& p)
{
    const ip_address peer = c.socket.get_peer_address();
    const str peer_text = ip_to_string(peer.ip, true);
    log_prov(c.domain_id, 8,
             format("HTTP: Received request for file %s from %s", format_arg_str(file_name), format_arg_str(peer_text)),
             str());
    p[str("authorization")] = header(c.headers, "Authorization");
    // The account of a request comes only from a credential check of the
    // identification, never from a parameter the request carries.
    p.erase(str("curr_user"));
    const pnp_identification id = pnp_identify_requester(c.domain_id, file_name, str(c.is_tls ? "https" : "http"),
                                                         param(p, "user-agent"), p);
    if (!id.matched) {
        send_error_page(c, str("404 Not Found"), str("File ") + file_name + str(" not found"), str());
        log_prov(c.domain_id, 7,
                 format("HTTP: Error finding %s, Send back 404 Not Found to %s", format_arg_str(file_name),
                        format_arg_str(peer_text)),
                 str());
        count_failure(c);
        return;
    }
    if (p.count(str("curr_user")))
        c.account_id = param(p, "curr_user").to_int();
    const int row = id.mac.is_empty() ? 0 : tbl_macs.find_first(col::macs::adr, id.mac);
    if (row == 0 && is_real_mac(id.mac))
        note_new_mac(id.mac, param(p, "user-agent"), peer);
    std::vector<int> accounts;
    if (!id.mac.is_empty()) {
        log_prov(c.domain_id, 8,
                 format("Provisioning file %s looking for MAC %s", format_arg_str(file_name), format_arg_str(id.mac)),
                 str());
        if (c.account_id != 0)
            accounts = accounts_of_authenticated(c.domain_id, id.mac, peer, c.account_id, param(p, "user-agent"));
        if (accounts.empty())
            accounts = pnp_device_accounts(c.domain_id, id.mac, peer, false, param(p, "user-agent"));
    } else if (c.account_id != 0) {
        accounts.push_back(c.account_id);
    }
    bool mac_credentials = false;
    if (accounts.empty() && id.needs_authentication) {
        str credentials = header(request, "Authorization");
        if (credentials.is_empty())
            credentials = param(p, "authorization");
        int account = 0, domain = 0;
        if (!check_http_authorization(c, request, credentials, account, domain, mac_credentials)) {
            send_auth_challenge(c, ctrl_read_registry(setting::app_product), get_dos_score(param(p, "host")),
                                id.digest);
            return;
        }
        if (account != 0) {
            if (is_real_mac(id.mac)) {
                accounts = accounts_of_authenticated(c.domain_id, id.mac, peer, account, param(p, "user-agent"));
            } else {
                accounts.push_back(account);
            }
        } else if (domain != 0) {
            const str mac = param(p, "mac");
            if (!mac.is_empty()) {
                // A domain's password opens only that domain's devices.
                for (int a : pnp_device_accounts(domain, mac, peer, true, param(p, "user-agent")))
                    if (get_account_domain(a) == domain)
                        accounts.push_back(a);
                log_prov(c.domain_id, 9,
                         format("HTTP: Found %d users for domain authenticated account with explicit mac %s",
                                format_arg_int(int(accounts.size())), format_arg_str(mac)),
                         str());
            }
        } else {
            send_error_page(c, str("400 Check Authorization"), str("Check the password settings on your device"),
                            str());
            count_login(c);
            return;
        }
    }
    if (accounts.empty()) {
        count_failure(c);
    } else {
        add_address_entry(peer, peer.ip.length() == 16 ? 128 : 32, true, http_list, 10,
                          format("PROV %s", format_arg_str(get_account_address(accounts.front()))));
    }
    p[str("ip")] = peer.ip;
    if (is_real_mac(id.mac)) {
        p[str("mac")] = id.mac;
        p[str("macauth")] = str(mac_credentials ? "true" : "false");
        if (row != 0) {
            const str rps = tbl_macs.get(row, col::macs::rps);
            if (!rps.is_empty())
                p[str("rps")] = rps;
            p[str("vendor")] = tbl_macs.get(row, col::macs::vendor);
            p[str("model")] = tbl_macs.get(row, col::macs::model);
            p[str("version")] = tbl_macs.get(row, col::macs::version);
            c.domain_id = tbl_macs.get(row, col::macs::domain).to_int();
            c.account_id = tbl_macs.get(row, col::macs::user).word(0, str(" ")).to_int();
        } else {
            str vendor, model, version;
            if (find_new_mac(id.mac, vendor, model, version)) {
                p[str("vendor")] = vendor;
                p[str("model")] = model;
                p[str("version")] = version;
            }
        }
    }
    p[str("match")] = id.match;
    p[str("filename")] = file_name;
    p[str("content-type")] = str("text/plain");
    p[str("auth")] = str(accounts.empty() ? "false" : "true");
    p[str("https")] = str(c.is_tls ? "true" : "false");
    p[str("http")] = str("true");
    p[str("header")] = c.headers;
    const str file = pnp_load_file(c.domain_id, c.account_id, accounts, id.template_name, p);
    if (!file.is_empty()) {
        http_send_ok_response(c, file, param(p, "content-type"), str(), true);
        log_prov(c.domain_id, 8,
                 format("HTTP: file %s based on template %s is sent to %s", format_arg_str(file_name),
                        format_arg_str(id.template_name), format_arg_str(peer_text)),
                 str());
        return;
    }
    if (param(p, "challenge").equals("true")) {
        send_auth_challenge(c, ctrl_read_registry(setting::app_product), get_dos_score(param(p, "host")), id.digest);
        return;
    }
    // An upload that the definition receives (a phone's log) was kept: the
    // phone is told so, or it takes the upload as refused and sends it again.
    if (pnp_receives_upload(c.domain_id, id.template_name, p)) {
        http_send_ok_response(c, str(), param(p, "content-type"), str(), true);
        log_prov(c.domain_id, 8,
                 format("HTTP: upload %s for template %s received from %s", format_arg_str(file_name),
                        format_arg_str(id.template_name), format_arg_str(peer_text)),
                 str());
        return;
    }
    send_error_page(c, str("404 Not Found"), str("File ") + file_name + str(" is empty"), str());
    log_prov(c.domain_id, 7,
             format("HTTP: Error generating or finding %s, Send back 404 Not Found to %s",
                    format_arg_str(id.template_name), format_arg_str(peer_text)),
             str());
}

void pnp_app_request(tcp_connection& c, const str& method, const str& target, const str& body,
                     const str& content_type, const str& host, const str& user_agent, const str& authorization)
{
    str mac = mac_from_user_agent(user_agent, 0);
    if (mac.is_empty())
        mac = mac_from_user_agent(user_agent, ':');
    if (mac.is_empty())
        mac = mac_from_user_agent(user_agent, '-');
    const int row = mac.is_empty() ? 0 : tbl_macs.find_first(col::macs::adr, mac);
    if (row == 0) {
        c.send(format("%s 404 Not Found\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n",
                      format_arg_str(c.http_version)));
        return;
    }
    const int account = tbl_macs.get(row, col::macs::user).to_int();
    const int domain = get_account_domain(account);
    const str scheme = authorization.field(0, ' ');
    const str encoded = authorization.field(1, ' ');
    if (!scheme.equals("Basic") || authorization.find_char(' ') < 0) {
        c.send(format("%s 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"%s\"\r\nCache-Control: "
                      "no-cache\r\nContent-Length: 0\r\n\r\n",
                      format_arg_str(c.http_version), format_arg_str(header_value(get_domain_name(domain)))));
        return;
    }
    // The token follows the one blank after "Basic"; the password is all
    // after the first ":" (it may hold ":" itself).
    const http_basic_credentials b = http_read_basic(authorization, {.scheme = basic_scheme::exact});
    const str stored = tbl_macs.get(row, col::macs::pass);
    // An empty stored password never matches.
    if (encoded.is_empty() || !b.has_colon || stored.is_empty() || !secrets_equal(b.password, stored) ||
        !(b.user == mac)) {
        // A failed login of the device, counted as every failed login is.
        count_login_failure(c);
        c.send(format("%s 403 Forbidden\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n",
                      format_arg_str(c.http_version)));
        return;
    }
    const str base = str(c.is_tls ? "https://" : "http://") + host;
    app_script_answer a = hooks::script_app_request(domain, account, row, method, base, target, body, content_type);
    if (a.explanation.is_empty() && a.code != 500) {
        switch (a.code) {
        case 200:
            a.explanation = str("Ok");
            break;
        case 401:
            a.explanation = str("Unauthorized");
            break;
        case 403:
            a.explanation = str("Forbidden");
            break;
        case 404:
            a.explanation = str("Not Found");
            break;
        default:
            a.explanation = str("Unknown");
            break;
        }
    }
    str answer = format("%s %d %s\r\nCache-Control: no-cache\r\nContent-Type: %s\r\nContent-Length: %d\r\n",
                        format_arg_str(c.http_version), format_arg_int(a.code), format_arg_str(header_value(a.explanation)),
                        format_arg_str(header_value(a.content_type)), format_arg_int(a.body.length()));
    answer.append(get_http_extra_headers(c));
    answer.append("\r\n");
    answer.append(a.body);
    c.send(answer);
    if (is_log_enabled(fac_script, 8))
        log_add_message_global(fac_script, 8, 0, format("Return code %d", format_arg_int(a.code)), a.body);
    if (domain > 0 && is_domain_log_enabled(fac_script, 8, domain))
        log_add_message_domain(fac_script, 8, domain, format("Return code %d", format_arg_int(a.code)), a.body);
}

str tftp_folder_path(tcp_connection& c, const str& path)
{
    // The first word, words separated by blanks, digits, "-" and "/".
    const str& agent = c.user_agent;
    int start = 0;
    auto separator = [](unsigned char ch) { return ch == ' ' || (ch >= '0' && ch <= '9') || ch == '-' || ch == '/'; };
    while (start < agent.length() && separator(agent.at(start)))
        start++;
    int end = start;
    while (end < agent.length() && !separator(agent.at(end)))
        end++;
    const str word = agent.substr(start, end - start).to_lower();
    if (word.is_empty() || path.is_empty() || begins(path, "tftp/") || !pnp_user_agent_prefixes.count(word))
        return path;
    log_prov(0, 5,
             format("Loading file %s from UA \"%s\" from the tftp folder", format_arg_str(path), format_arg_str(agent)),
             str());
    return str("tftp/") + path;
}

void tftp_folder_request(tcp_connection& c, const str& resource)
{
    // Routing hands over safe paths only; the name is confined once more
    // before it touches the disk.
    struct stat info {};
    const str name = resource + nul_str;
    if (!path_is_confined(resource) || ::stat(name.data(), &info) != 0 || S_ISDIR(info.st_mode) ||
        info.st_size == 0) {
        send_error_page(c, str("404 Not Found"), str("File was not found"), str());
        return;
    }
    if (int64_t(info.st_size) >= tftp_stream_bytes) {
        if (!send_large_file(c, resource, mime_type_of(resource)))
            send_error_page(c, str("404 Not Found"), str("File was not found"), str());
        return;
    }
    const str content = read_file(resource, true);
    if (content.is_empty()) {
        send_error_page(c, str("404 Not Found"), str("File was not found"), str());
        return;
    }
    http_send_ok_response(c, content, mime_type_of(resource), str(), true);
}
