#include "web/http/request_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/locale/locale.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"
#include "web/http/http_response.h"
#include "web/rest/rest_access.h"
#include "net/http_headers.h"

namespace {

void log_webserver(int domain, int level, const str& text)
{
    if (is_log_enabled(fac_webserver, level))
        log_add_message_global(fac_webserver, level, 0, text, str());
    if (domain > 0 && is_domain_log_enabled(fac_webserver, level, domain))
        log_add_message_domain(fac_webserver, level, domain, text, str());
}

// An entry of soap_trusted_ip that names addresses rather than
// credentials.
bool is_address_entry(const str& entry)
{
    if (entry.equals("localhost"))
        return true;
    // Only digits, hexadecimal letters, dots and colons, in the shape of an
    // IPv4 address (three dots) or an IPv6 one (two colons or more): the
    // address parser itself reads nearly anything as an address.
    const int slash = entry.find_char('/');
    const str address = slash >= 0 ? entry.left(slash) : entry;
    int dots = 0, colons = 0;
    for (int i = 0; i < address.length(); i++) {
        const char ch = address.data()[i];
        if (ch == '.')
            dots++;
        else if (ch == ':')
            colons++;
        else if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')))
            return false;
    }
    if (!((dots == 3 && colons == 0) || colons >= 2))
        return false;
    const int length = parse_ip(address).length();
    return length == 4 || length == 16;
}

} // namespace

str normalize_login_name(const str& name, const str& host)
{
    if (name.is_empty() || name.find_char('@') >= 0)
        return name;
    if (name.length() > 5) {
        for (int domain = 1; domain < tbl_domains.get_next_row(); domain++) {
            if (!tbl_domains.row_exists(domain))
                continue;
            const str number = normalize_dialed_number(domain, name);
            if (number.length() > 0 && number.data()[0] == '+') {
                const int account = find_account(domain, number);
                if (account != 0)
                    return get_account_address(account);
            }
        }
    }
    return format("%s@%s", format_arg_str(name), format_arg_str(host));
}

str get_if_modified_since(const str& headers)
{
    return headers.get_header(str("If-Modified-Since"), ':', str(" \t\r\n"));
}

bool send_large_file(tcp_connection& c, const str& file_name, const str& content_type)
{
    // The name may come from a request: only files under the working
    // directory are sent.
    const str name = normalize_path(file_name);
    if (!path_is_confined(name)) {
        PBX_LOG(fac_webserver, 3, "HTTP: file name %s refused", format_arg_str(name));
        return false;
    }
    const str c_name = name + nul_str;
    const int fd = ::open(c_name.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A download still streaming on the connection gives way to the new one.
    c.close_file();
    c.file_descriptor = fd;
    struct stat st = {};
    const int64_t size = fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
    log_webserver(c.domain_id, 6, format("HTTP Request %s", format_arg_str(file_name)));
    str head = status_head(c, "200 Ok");
    head.append(format("Content-Length: %d\r\n", format_arg_int64(size)));
    head.append(server_line());
    head.append(get_http_extra_headers(c));
    head.append(format("Content-Type: %s\r\n\r\n", format_arg_str(content_type)));
    c.send(head);
    return true;
}

str setup_admin_session(tcp_connection& c, web_session& session, const str& language, int admin_row)
{
    const str name = admin_row != 0 ? tbl_admins.get(admin_row, col::admins::name) : str("admin");
    const ip_address peer = c.socket.get_peer_address();
    add_address_entry(peer, peer.ip.length() == 16 ? 144 : 48, true, 3,
                      ctrl_read_registry(setting::session_timeout).to_int(), format("HTTP %s", format_arg_str(name)));
    session.level = admin_row != 0 ? web_level_admin : web_level_administrator;
    bind_admin_session(session, admin_row);
    session.value(str("lang")) = restrict_web_language(language.is_empty() ? get_system_web_language() : language);
    return session.value(str("reg_link"));
}

void dict_save(tcp_connection& c, const json_value& request, int& status, str& body)
{
    const str id = json_get_string(request, str("id"));
    const str page = json_get_string(request, str("page"));
    const str text = json_get_string(request, str("text"));
    web_session& session = find_web_session(c);
    if (!is_admin_level(session)) {
        status = 403;
        body = str("Forbidden");
        return;
    }
    str file_key = id.field(0, '#');
    str entry_key = id.field(1, '#');
    if (entry_key.is_empty()) {
        entry_key = file_key;
        file_key = page;
    }
    add_translation(file_key, entry_key, session.value(str("lang")), text, true, false);
}

namespace {

// Whether an entry of soap_trusted_ip trusts the peer by address, or
// (authorization not empty) by those Basic credentials.
bool soap_trust_entry_matches(const ip_address* peer, const str& authorization)
{
    const str list = ctrl_read_registry(setting::soap_trusted_ip);
    const http_basic_credentials b = http_read_basic(authorization, {.scheme = basic_scheme::any_case});
    const bool basic = b.basic;
    const str& credentials = b.decoded;
    for (int i = 0;; i++) {
        const str entry = list.word(i, str(" \t\r\n"));
        if (entry.is_empty())
            return false;
        if (is_address_entry(entry)) {
            if (peer != nullptr && address_in_list(peer->ip, entry) != 0)
                return true;
            continue;
        }
        // A user name and password; an empty password matches nothing.
        const int colon = entry.find_char(':');
        if (basic && colon > 0 && colon + 1 < entry.length() && secrets_equal(credentials, entry))
            return true;
    }
}

} // namespace

bool is_trusted_client(const ip_address& peer, const str& authorization)
{
    return soap_trust_entry_matches(&peer, authorization);
}

bool is_trusted_soap_credential(const str& authorization)
{
    return soap_trust_entry_matches(nullptr, authorization);
}

bool check_parameter_domain_access(const web_session& session, const std::map<str, str>& params, const str& name)
{
    if (is_admin_level(session))
        return true;
    auto domain_it = session.values.find(str("domain"));
    const int domain = domain_it == session.values.end() ? 0 : domain_it->second.to_int();
    if (domain == 0)
        return false;
    auto it = params.find(name);
    if (it == params.end())
        return false;
    const int row = it->second.to_int();
    if (row == 0)
        return false;
    int owner = 0;
    const char* what = nullptr;
    if (name.equals("id")) {
        owner = tbl_users.get(row, col::users::domain).to_int();
        what = "user";
    } else if (name.equals("trunk")) {
        owner = tbl_trunks.get(row, col::trunks::domain).to_int();
        what = "trunk";
    } else if (name.equals("dialplan")) {
        owner = tbl_dial_plan.get(row, col::dial_plan::domain).to_int();
        what = "dial plan";
    } else {
        return false;
    }
    if (owner == 0)
        return false;
    if (owner == domain)
        return true;
    log_webserver(domain, 3,
                  format("Warning: someone from %d trying to access %d domain %s", format_arg_int(domain),
                         format_arg_int(owner), format_arg_cstr(what)));
    return false;
}
