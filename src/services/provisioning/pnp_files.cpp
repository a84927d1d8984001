#include "services/provisioning/pnp_files.h"

#include <strings.h>

#include <cstring>
#include <deque>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/ip_address.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/timezones.h"
#include "services/provisioning/pnp_requester.h"
#include "services/provisioning/template_expander.h"
#include "system/registry.h"
#include "system/tar_writer.h"

namespace {

str prop(const std::map<str, str>& props, const str& name)
{
    auto it = props.find(name);
    return it == props.end() ? str() : it->second;
}

// The property names read for every produced file, built once.
const str key_mac("mac"), key_filename("filename"), key_ip("ip"), key_user_agent("user-agent"), key_body("body"),
    key_header("header"), key_http("http"), key_https("https"), key_content_type("content-type");

const pnp_file_definition* select_definition(int domain, const str& name, const str& user_agent)
{
    auto level = pnp_definitions.find(pnp_definition_level(domain, name));
    if (level == pnp_definitions.end())
        return nullptr;
    auto range = level->second.equal_range(name);
    if (range.first == range.second)
        return nullptr;
    if (std::next(range.first) == range.second)
        return &range.first->second;
    for (auto it = range.first; it != range.second; ++it)
        if (pnp_definition_matches(it->second, name, user_agent))
            return &it->second;
    return nullptr;
}

int image_row(const str& domain, const str& user, const str& category, const str& resolution)
{
    return tbl_images.find_first_4col(col::images::domain, domain, col::images::user, user, col::images::category,
                                      category, col::images::resolution, resolution);
}

str two(int v)
{
    return str(v, 2);
}

// "generated/<domain>/<account>/": the names are the system's own, but a
// name with a path separator or ".." must not lead elsewhere.
bool safe_component(const str& name)
{
    return !name.is_empty() && is_safe_path(name) && name.find_char('/') < 0 && name.find_char('\\') < 0;
}

void write_copies(const str& content, const str& template_name, const std::map<str, str>& props)
{
    if (content.length() > 262143) {
        PBX_LOG(fac_prov, 5, "Did not write file %s because size %d is too big:", format_arg_str(template_name),
                format_arg_int(content.length()));
        return;
    }
    const int row = tbl_macs.find_first(col::macs::adr, prop(props, key_mac));
    if (row == 0)
        return;
    str file = prop(props, key_filename);
    if (file.is_empty())
        file = template_name;
    for (const str& id : str_split_list(tbl_macs.get(row, col::macs::user), ' ')) {
        const int account = id.to_int();
        if (account <= 0 || !is_extension(account))
            continue;
        const str domain_name = get_domain_name(get_account_domain(account));
        const str account_name = get_account_name(account);
        if (!safe_component(domain_name) || !safe_component(account_name) || !is_safe_path(file) ||
            !path_is_confined(file)) {
            PBX_LOG(fac_prov, 3, "PnP: generated copy of %s not written, unsafe name", format_arg_str(file));
            continue;
        }
        const str folder = str("generated/") + domain_name + str("/") + account_name + str("/");
        create_parent_directories(folder + file);
        write_file(content, folder + file);
        const str history = folder + str("history.txt");
        if (file_size(history) > 16383)
            continue;
        const local_time t = get_localtime3(int64_t(time_ms::now().seconds()), get_system_timezone());
        append_file(format("%s-%s-%s %s:%s:%s: %s %s %s\r\n", format_arg_str(str(t.year, 0)),
                           format_arg_str(two(t.month)), format_arg_str(two(t.day)), format_arg_str(two(t.hours)),
                           format_arg_str(two(t.minutes)), format_arg_str(two(t.seconds)),
                           format_arg_str(ip_to_string(prop(props, key_ip), true)), format_arg_str(template_name),
                           format_arg_str(prop(props, key_filename))),
                    history);
    }
}

// The value of the query parameter name replaced by its fingerprint.
str mask_query_value(const str& resource, const str& name)
{
    const int question = resource.find_char('?');
    if (question < 0)
        return resource;
    str out = resource.left(question + 1);
    bool first = true;
    for (const str& pair : str_split(resource.substr_from(question + 1), '&')) {
        if (!first)
            out.append_char('&');
        first = false;
        const int eq = pair.find_char('=');
        // Names of a query are read without regard to case.
        if (eq >= 0 && pair.left(eq).equals_nocase(name) && eq + 1 < pair.length())
            out.append(pair.left(eq + 1) + str("#") + pnp_fingerprint(pair.substr_from(eq + 1)));
        else
            out.append(pair);
    }
    return out;
}

using pnp_level = std::multimap<str, pnp_file_definition>;

// Every query value that a definition of the level names as its password
// replaced by its fingerprint.
str mask_query_passwords(const str& resource, const pnp_level& level)
{
    if (resource.find_char('?') < 0)
        return resource;
    str out = resource;
    for (const auto& [name, d] : level)
        if (!d.uri_password.is_empty())
            out = mask_query_value(out, d.uri_password);
    return out;
}

// The header block as it is kept or logged: the Authorization values and
// the passwords in the request line's query as fingerprints.
str masked_request_header(const str& header, const pnp_level& level)
{
    const str masked = pnp_masked_header(header);
    const int end = masked.find_char('\n');
    const str line = end >= 0 ? masked.left(end) : masked;
    const int first = line.find_char(' ');
    if (first < 0)
        return masked;
    const str rest = line.substr_from(first + 1);
    const int second = rest.find_char(' ');
    if (second < 0)
        return masked;
    const str target = rest.left(second);
    const str shown = mask_query_passwords(target, level);
    if (shown == target)
        return masked;
    return line.left(first + 1) + shown + rest.substr_from(second) + (end >= 0 ? masked.substr_from(end) : str());
}

} // namespace

bool pnp_receives_upload(int domain, const str& template_name, const std::map<str, str>& props)
{
    const pnp_file_definition* d = select_definition(domain, template_name, prop(props, key_user_agent));
    return d != nullptr && d->log && !prop(props, key_body).is_empty();
}

int pnp_image_row(int domain, int account, const pnp_file_definition& d)
{
    int row = 0;
    if (account != 0)
        row = tbl_images.find_first_3col(col::images::user, str(account, 0), col::images::category, d.category,
                                         col::images::resolution, d.resolution);
    if (row == 0)
        row = image_row(str(domain, 0), str(), d.category, d.resolution);
    if (row == 0)
        row = image_row(str(), str(), d.category, d.resolution);
    return row;
}

str pnp_fingerprint(const str& value)
{
    return hex_encode(sha256_digest(value).left(4), false);
}

str pnp_masked_header(const str& header)
{
    // A block without an Authorization line is copied as it is; the search
    // looks at line starts only, without building texts.
    const char* bytes = header.data();
    const int length = header.length();
    bool found = false;
    for (int at = 0; at < length && !found;) {
        const char* line = bytes + at;
        const int left = length - at;
        found = (left >= 13 && strncasecmp(line, "authorization", 13) == 0) ||
                (left >= 19 && strncasecmp(line, "proxy-authorization", 19) == 0);
        const void* end = std::memchr(line, '\n', size_t(left));
        at = end == nullptr ? length : int(static_cast<const char*>(end) - bytes) + 1;
    }
    if (!found)
        return header;
    str out, rest = header;
    while (!rest.is_empty()) {
        const int end = rest.find(str("\n"));
        const str line = end >= 0 ? rest.left(end + 1) : rest;
        rest = end >= 0 ? rest.substr_from(end + 1) : str();
        const int colon = line.find_char(':');
        const str name = colon >= 0 ? line.left(colon).trim(str(" \t")) : str();
        if (name.equals_nocase("authorization") || name.equals_nocase("proxy-authorization")) {
            const str value = line.substr_from(colon + 1).trim(str(" \t\r\n"));
            out.append(name + str(": ") + value.word(0, str(" ")) + str(" #") + pnp_fingerprint(value));
            out.append(line.right(line.length() - line.trim_right(str("\r\n")).length()));
        } else {
            out.append(line);
        }
    }
    return out;
}

bool pnp_is_account_copy(const str& name, int account)
{
    return account > 0 && tbl_webpages.find_first_2col(col::webpages::name, name, col::webpages::user,
                                                       str(account, 0)) != 0;
}

str pnp_build_tar(int domain, int account, const str& template_name, const pnp_file_definition& d,
                  std::map<str, str>& props)
{
    int row = image_row(str(domain, 0), str(account, 0), d.category, d.resolution);
    if (row == 0)
        row = image_row(str(domain, 0), str(), d.category, d.resolution);
    if (row == 0)
        row = image_row(str(), str(), d.category, d.resolution);
    if (row == 0)
        return str();
    tar_writer tar;
    if (!tar_add_file(tar, template_name, tbl_images.get(row, col::images::content)))
        return str();
    props[key_content_type] = str("application/tar");
    std::list<str> pieces;
    tar_finish(tar, pieces);
    return tar_join(pieces);
}

str pnp_render_configuration(int domain, const str& text, const str& template_name, const str& encoding,
                             const std::vector<int>& accounts, std::map<str, str>& props, int loop_base,
                             secret_map& secrets, bool account_copy)
{
    auto level = pnp_definitions.find(pnp_definition_level(domain, template_name));
    if (level == pnp_definitions.end() || level->second.find(template_name) == level->second.end())
        return str();
    const bool global = is_log_enabled(fac_prov, 9);
    const bool local = domain > 0 && is_domain_log_enabled(fac_prov, 9, domain);
    if (global || local) {
        str lines;
        for (const auto& [name, value] : props) {
            if (!lines.is_empty())
                lines.append(str("\r\n"));
            str shown;
            if (name == "ip")
                shown = ip_to_string(value, true);
            else if (name == "authorization")
                shown = value.is_empty() ? str() : str("#") + pnp_fingerprint(value);
            else if (name == "header")
                shown = masked_request_header(value, level->second);
            else if (name == "resource")
                shown = mask_query_passwords(value, level->second);
            else
                shown = value;
            // The password named in the query is shown as a fingerprint,
            // also inside the requested resource and the request line.
            for (const auto& [tname, d] : level->second)
                if (!d.uri_password.is_empty() && d.uri_password.equals_nocase(name) && !value.is_empty())
                    shown = str("#") + pnp_fingerprint(value);
            shown = shown.replace_all(str("\n"), str("\\n")).replace_all(str("\r"), str("\\r"));
            lines.append(format("%s: %s", format_arg_str(name), format_arg_str(shown)));
        }
        const str line = format("Filter configuration file %s", format_arg_str(template_name));
        if (global)
            log_add_message_global(fac_prov, 9, domain, line, lines);
        if (local)
            log_add_message_domain(fac_prov, 9, domain, line, lines);
    }
    return pnp_expand_template(domain, text, template_name, encoding, accounts, props, loop_base, secrets,
                               account_copy);
}

str pnp_load_file(int domain, int account, const std::vector<int>& accounts, const str& template_name,
                  std::map<str, str>& props)
{
    if (pnp_definitions.find(domain) == pnp_definitions.end() && pnp_definitions.find(0) == pnp_definitions.end())
        return str();
    const int n = int(accounts.size());
    if (domain == 0)
        PBX_LOG(fac_prov, 7, "PnP: Loading file %s for %d authenticated users", format_arg_str(template_name),
                format_arg_int(n));
    else if (account != 0)
        PBX_LOG_DOMAIN(fac_prov, 7, domain, "PnP: Loading file %s for %s@%s for %d authenticated users",
                       format_arg_str(template_name), format_arg_str(get_account_name(account)),
                       format_arg_str(get_domain_name(domain)), format_arg_int(n));
    else
        PBX_LOG_DOMAIN(fac_prov, 7, domain, "PnP: Loading file %s in domain %s for %d authenticated users",
                       format_arg_str(template_name), format_arg_str(get_domain_name(domain)), format_arg_int(n));
    const pnp_file_definition* found = select_definition(domain, template_name, prop(props, key_user_agent));
    if (!found)
        return str();
    const pnp_file_definition d = *found;  // an expansion may reload the definitions
    // The kept header hides the query passwords that the request's own
    // definitions name (the definitions are read again after the
    // expansion, which may have reloaded them).
    const int level_domain = pnp_definition_level(domain, template_name);
    if (!accounts.empty()) {
        account = accounts.front();
        domain = get_account_domain(account);
        PBX_LOG(fac_prov, 9, "PnP: Using the credentials of %s@%s for file %s",
                format_arg_str(get_account_name(account)), format_arg_str(get_domain_name(domain)),
                format_arg_str(template_name));
    }
    str content;
    secret_map secrets;
    if (!d.log) {
        if (d.encoding == "tar") {
            content = pnp_build_tar(domain, account, template_name, d, props);
        } else if (d.encoding == "image") {
            const int row = pnp_image_row(domain, account, d);
            if (row != 0) {
                content = tbl_images.get(row, col::images::content);
                props[key_content_type] = str("image/jpeg");
            }
        } else if (d.encoding == "binary") {
            props[key_content_type] = str("application/octet-stream");
            str date;
            content = get_file(template_name, date, domain, account);
        } else {
            props[key_content_type] = str(d.encoding == "xml" ? "text/xml" : "text/plain");
            str date;
            const str text = get_file(template_name, date, domain, account);
            content = pnp_render_configuration(domain, text, template_name, d.encoding, accounts, props, 1, secrets,
                                               pnp_is_account_copy(template_name, account));
        }
    }
    const str masked = d.log ? prop(props, key_body) : pnp_mask_secrets(content, secrets);
    // The copy on disk is masked like the history: the file sent holds the
    // passwords, nothing kept does.
    if (ctrl_read_registry(setting::tftp_log) == "true")
        write_copies(d.log ? content : masked, template_name, props);
    PBX_LOG(fac_prov, 5, "Generated file %s with size %d", format_arg_str(template_name),
            format_arg_int(content.length()));
    const str mac = prop(props, key_mac);
    if (!masked.is_empty() && !mac.is_empty()) {
        const int row = tbl_macs.find_first(col::macs::adr, mac);
        for (const str& id : str_split_list(row != 0 ? tbl_macs.get(row, col::macs::user) : str(), ' ')) {
            const int a = id.to_int();
            if (a <= 0 || !is_extension(a))
                continue;
            pnp_history_entry e;
            e.when = time_ms::now();
            auto level = pnp_definitions.find(level_domain);
            e.header = level != pnp_definitions.end() ? masked_request_header(prop(props, key_header), level->second)
                                                      : pnp_masked_header(prop(props, key_header));
            e.from = prop(props, key_ip);
            e.filename = prop(props, key_filename);
            e.template_name = template_name;
            e.content = masked.length() > 1048575 ? str() : masked;
            e.encoding = d.encoding;
            const bool http = prop(props, key_http) == "true", https = prop(props, key_https) == "true";
            e.transport = str(http && https ? "https" : (http ? "http" : "tftp"));
            e.size = masked.length();
            e.id = pnp_next_history_id();
            pnp_history_add(get_account_domain(a), a, e);
        }
    }
    return content;
}

