#include "services/provisioning/template_helpers.h"

#include <cstring>
#include <set>

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/xml.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/ip_address.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/provisioning/pnp_access.h"
#include "pbx/provisioning/pnp_definitions.h"
#include "pbx/account/web_host.h"
#include "system/registry.h"
#include "system/startup_state.h"
#include "tls/certificate_store.h"

namespace {

const str trim_set(" \t\r\n");

str prop(const std::map<str, str>& props, const char* name)
{
    auto it = props.find(str(name));
    return it == props.end() ? str() : it->second;
}

str without_line_ends(const str& value)
{
    if (value.find_char('\r') < 0 && value.find_char('\n') < 0)
        return value;
    str out;
    for (int i = 0; i < value.length(); i++)
        if (value.at(i) != '\r' && value.at(i) != '\n')
            out.append_char(static_cast<char>(value.at(i)));
    return out;
}

str ipv4_bytes(const str& text)
{
    return parse_ip(text.trim(trim_set));
}

bool compare(const str& op, int order)
{
    if (op == "==")
        return order == 0;
    if (op == "!=")
        return order != 0;
    if (op == ">=")
        return order >= 0;
    if (op == "<=")
        return order <= 0;
    if (op == ">")
        return order > 0;
    if (op == "<")
        return order < 0;
    return false;
}

// The system settings a template may read by name; none of them is secret.
bool readable_setting(int index)
{
    switch (index) {
    case setting::provision_https:
    case setting::tls_rc4:
    case setting::tftp_write:
    case setting::backup_server:
    case setting::app_banner_def:
    case setting::app_banner_fax:
    case setting::app_banner_vm:
    case setting::app_bgimages:
    case setting::max_ring_duration:
    case setting::max_call_duration:
    case setting::max_rec_duration:
    case setting::sys_adr:
    case setting::nat_tcp2:
    case setting::nat_udp:
    case setting::password_policy:
        return true;
    default:
        return false;
    }
}

} // namespace

bool template_next_tag(const str& text, str& before, str& tag, str& after)
{
    // The first "}" that has a "{" before it closes the tag, and the last
    // "{" before it opens it (memchr and memrchr: templates are kilobytes
    // of text with a few tags, expanded for every request of a phone).
    const char* begin = text.data();
    const size_t length = size_t(text.length());
    size_t from = 0;
    while (from < length) {
        const void* close_at = std::memchr(begin + from, '}', length - from);
        if (close_at == nullptr)
            return false;
        const size_t close = size_t(static_cast<const char*>(close_at) - begin);
        const void* open_at = close > 0 ? memrchr(begin, '{', close) : nullptr;
        if (open_at != nullptr) {
            const int open = int(static_cast<const char*>(open_at) - begin);
            before = text.left(open);
            tag = text.substr(open + 1, int(close) - open - 1);
            after = text.substr_from(int(close) + 1);
            return true;
        }
        from = close + 1;
    }
    return false;
}

void split_tag_arguments(const str& tag, std::vector<str>& out)
{
    out.clear();
    bool escaped = false, quoted = false;
    int start = 0;
    for (int i = 0; i < tag.length(); i++) {
        const unsigned char c = tag.at(i);
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (i > start)
                out.push_back(tag.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < tag.length())
        out.push_back(tag.substr_from(start));
}

str arg_at(const std::vector<str>& list, int index)
{
    return index < 0 || index >= int(list.size()) ? str() : list[size_t(index)];
}

bool conditions_all_true(const std::vector<int>& stack)
{
    for (int v : stack)
        if (v != 1)
            return false;
    return true;
}

str encode_value_lines(const str& value, const str& encoding)
{
    if (encoding == "xml")
        return xml_escape(value);
    if (encoding == "json")
        return json_escape_string(value);
    return value;
}

str encode_value(const str& value, const str& encoding)
{
    if (encoding == "xml" || encoding == "json")
        return encode_value_lines(value, encoding);
    return without_line_ends(value);
}

str encode_secret_value(const str& value, const str& encoding, const str& output, secret_map& secrets)
{
    const str encoded = encode_value(value, encoding);
    if (!encoded.is_empty())
        secrets[output.length()] = encoded.length();
    return encoded;
}

str expand_simple_tags(const str& text, const std::map<str, str>& values)
{
    str out, rest = text, before, tag, after;
    while (template_next_tag(rest, before, tag, after)) {
        out.append(before);
        auto it = values.find(tag.trim(trim_set).to_lower());
        if (it != values.end())
            out.append(it->second);
        rest = after;
    }
    out.append(rest);
    return out;
}

std::vector<str> split_by_operators(const str& text, const std::vector<str>& operators)
{
    std::vector<str> out;
    int cut = 0, i = 0;
    while (i < text.length()) {
        bool found = false;
        for (const str& op : operators) {
            if (op.is_empty() || text.substr(i, op.length()) != op)
                continue;
            out.push_back(text.substr(cut, i - cut).trim(trim_set));
            out.push_back(op);
            i += op.length();
            cut = i;
            found = true;
            break;
        }
        if (!found)
            i++;
    }
    out.push_back(text.substr_from(cut).trim(trim_set));
    return out;
}

bool is_dotted_number(const str& text)
{
    const str_vector parts = str_split(text, '.');
    if (parts.size() < 2)
        return false;
    for (const str& p : parts)
        if (!p.is_integer())
            return false;
    return true;
}

bool dotted_greater(const str& a, const str& b)
{
    const str_vector pa = str_split(a, '.'), pb = str_split(b, '.');
    for (size_t i = 0; i < pa.size() && i < pb.size(); i++) {
        const int x = pa[i].to_int(), y = pb[i].to_int();
        if (x != y)
            return x > y;
    }
    return pa.size() > pb.size();
}

bool pnp_eval_comparison(int domain, int account, std::map<str, str>& props, const str& expression)
{
    static const std::vector<str> ops = {str("=="), str("!="), str(">="), str("<="), str(">"), str("<")};
    const std::vector<str> parts = split_by_operators(expression, ops);
    if (parts.size() != 3)
        return false;
    const str a = pnp_parameter_value(domain, account, props, parts[0]);
    const str b = pnp_parameter_value(domain, account, props, parts[2]);
    const str& op = parts[1];
    if (is_ipv4_text(a) && is_ipv4_text(b)) {
        const str x = ipv4_bytes(a), y = ipv4_bytes(b);
        return compare(op, x < y ? -1 : (y < x ? 1 : 0));
    }
    if (a.is_integer() && b.is_integer()) {
        const int x = a.to_int(), y = b.to_int();
        return compare(op, x < y ? -1 : (x > y ? 1 : 0));
    }
    if (is_dotted_number(a) && is_dotted_number(b))
        return compare(op, dotted_greater(a, b) ? 1 : (dotted_greater(b, a) ? -1 : 0));
    const str x = a.to_lower(), y = b.to_lower();
    return compare(op, x < y ? -1 : (y < x ? 1 : 0));
}

bool pnp_eval_and(int domain, int account, std::map<str, str>& props, const str& expression)
{
    const std::vector<str> parts = split_by_operators(expression, {str("&&")});
    for (size_t i = 0; i < parts.size(); i += 2)
        if (!pnp_eval_comparison(domain, account, props, parts[i]))
            return false;
    return true;
}

bool pnp_eval_or(int domain, int account, std::map<str, str>& props, const str& expression)
{
    const std::vector<str> parts = split_by_operators(expression, {str("||")});
    for (size_t i = 0; i < parts.size(); i += 2)
        if (pnp_eval_and(domain, account, props, parts[i]))
            return true;
    return false;
}

namespace {

bool is_password_parameter(const str& name)
{
    for (const auto& [domain, files] : pnp_definitions)
        for (const auto& [file, d] : files)
            if (!d.uri_password.is_empty() && d.uri_password.equals_nocase(name))
                return true;
    return false;
}

// Whether the query of a request target names a password parameter.
bool query_has_password(const str& target)
{
    const int question = target.find_char('?');
    if (question < 0)
        return false;
    for (const str& pair : str_split(target.substr_from(question + 1), '&')) {
        const int eq = pair.find_char('=');
        if (eq > 0 && is_password_parameter(pair.left(eq)))
            return true;
    }
    return false;
}

bool header_has_credentials(const str& header)
{
    str rest = header;
    if (query_has_password(rest.pop_line().word(1, str(" "))))
        return true;
    while (!rest.is_empty()) {
        const str line = rest.pop_line();
        const int colon = line.find_char(':');
        const str name = colon >= 0 ? line.left(colon).trim(str(" \t")) : str();
        if (name.equals_nocase("authorization") || name.equals_nocase("proxy-authorization"))
            return true;
    }
    return false;
}

} // namespace

bool pnp_is_credential_property(const str& name, const str& value)
{
    if (name.equals_nocase("authorization"))
        return true;
    if (name == "header")
        return header_has_credentials(value);
    if (name == "resource")
        return query_has_password(value);
    return is_password_parameter(name);
}

int pnp_parameter_row(int domain, int account, const str& name)
{
    int row = tbl_pnp_parms.find_first_2col(col::pnp_parms::name, name, col::pnp_parms::user, str(account, 0));
    if (row == 0 && domain > 0)
        row = tbl_pnp_parms.find_first_2col(col::pnp_parms::name, name, col::pnp_parms::domain, str(domain, 0));
    if (row == 0)
        row = tbl_pnp_parms.find_first_2col(col::pnp_parms::name, name, col::pnp_parms::domain, str());
    return row;
}

str pnp_parameter_value(int domain, int account, std::map<str, str>& props, const str& name, bool* secret)
{
    if (secret)
        *secret = false;
    if (name.length() >= 2 && name.at(0) == '"' && name.at(name.length() - 1) == '"') {
        str out;
        for (int i = 1; i < name.length(); i++) {
            const unsigned char c = name.at(i);
            if (c == '\\' && name.at(i + 1) == '"') {
                out.append_char('"');
                i++;
            } else if (c == '"') {
                break;
            } else {
                out.append_char(static_cast<char>(c));
            }
        }
        return out;
    }
    auto p = props.find(name);
    if (p != props.end()) {
        // The requester's own credentials may go back to it, but only as
        // secrets: kept copies and logs show them masked.
        if (secret)
            *secret = pnp_is_credential_property(name, p->second);
        return name == "ip" ? ip_to_string(p->second, true) : p->second;
    }
    auto d = pnp_parameter_definitions.find(name);
    if (d != pnp_parameter_definitions.end()) {
        const int row = pnp_parameter_row(domain, account, name);
        return row != 0 ? tbl_pnp_parms.get(row, col::pnp_parms::value) : d->second.value;
    }
    if (name == "provision_has_cert") {
        auto host = props.find(str("host"));
        if (host == props.end())
            return str("false");
        const certificate c = get_certificate(str("domain"), host->second.to_lower(), false);
        bool listed = false;
        for (const str& n : c.names)
            listed = listed || n.to_lower() == host->second.to_lower();
        return str(listed ? "true" : "false");
    }
    if (name == "active")
        return str(account != 0 ? "true" : "false");
    if (name == "account")
        return account != 0 ? get_account_name(account) : str();
    if (name == "version")
        return str(pbx_version);
    const str mac = prop(props, "mac");
    const int mac_row = mac.is_empty() || mac == "000000000000" ? 0 : tbl_macs.find_first(col::macs::adr, mac);
    if (name == "provisional")
        return str(mac_row != 0 ? "false" : "true");
    if (name == "pairing")
        return str(mac_row != 0 && pnp_device_window_open(mac_row) ? "true" : "false");
    if (name == "valid_certificate")
        return str(get_web_host(domain).scheme == "https" ? "true" : "false");
    const int index = registry_index_of(name);
    if (index != registry_not_found && readable_setting(index))
        return ctrl_read_registry(index);
    if (name.left(8) == "bgimage:") {
        const str_vector parts = str_split(name, ':');
        if (parts.size() < 3)
            return str();
        int row = 0;
        if (account != 0)
            row = tbl_images.find_first_3col(col::images::user, str(account, 0), col::images::category, parts[1],
                                             col::images::resolution, parts[2]);
        else
            row = tbl_images.find_first_3col(col::images::domain, str(domain, 0), col::images::category, parts[1],
                                             col::images::resolution, parts[2]);
        if (row == 0)
            row = tbl_images.find_first_3col(col::images::domain, str(), col::images::category, parts[1],
                                             col::images::resolution, parts[2]);
        if (row == 0)
            return str();
        const str version = tbl_images.get(row, col::images::version);
        return version.is_empty() ? str("0") : version;
    }
    if (account != 0 && is_extension(account) && tbl_extensions.column_index(name) >= 0) {
        if (secret)
            *secret = tbl_extensions.is_encrypted(name);
        return get_account_setting(account, name);
    }
    if (account != 0 && tbl_users.column_index(name) >= 0) {
        if (secret)
            *secret = tbl_users.is_encrypted(name);
        return tbl_users.get(account, name);
    }
    // A domain's encrypted columns (its provisioning and mailbox secrets)
    // are not readable by name from a template.
    if (domain > 0 && tbl_domains.column_index(name) >= 0 && !tbl_domains.is_encrypted(name))
        return tbl_domains.get(domain, name);
    return str();
}

str pick_allowed_value(const str& value, const str& spec)
{
    const str lowered = spec.to_lower();
    const int colon = lowered.find_char(':');
    const str fallback = colon >= 0 ? lowered.left(colon) : lowered;
    str result = value.is_empty() ? fallback : value;
    if (colon >= 0) {
        bool allowed = false;
        for (const str& entry : str_split(lowered.substr_from(colon + 1), '/'))
            allowed = allowed || entry == result;
        if (!allowed)
            result = fallback;
    }
    return result;
}

str pnp_drop_repeated_parameters(int domain, const str& text, secret_map& secrets)
{
    str out, previous;
    std::set<str> seen;
    secret_map kept;
    auto keep_ranges = [&](int from, int to, int shift) {
        for (auto it = secrets.lower_bound(from); it != secrets.end() && it->first < to; ++it)
            if (it->first + it->second <= to)
                kept[it->first - shift] = it->second;
    };
    int at = 0, shift = 0;
    while (at < text.length()) {
        int end = at;
        while (end < text.length() && text.at(end) != '\n')
            end++;
        if (end < text.length())
            end++;
        const str line = text.substr(at, end - at);
        bool copy = true;
        const int eq = line.find_char('=');
        if (eq >= 0 && line.at(line.length() - 1) == '\n') {
            const str name = line.left(eq).trim(trim_set);
            if (name.at(0) == '#' || name == previous) {
            } else if (name.left(9) == "security." && previous.left(9) == "security.") {
            } else {
                previous = name;
                if (seen.count(name)) {
                    copy = false;
                    PBX_LOG_DOMAIN(fac_prov, 9, domain, "Filtering parameter %s", format_arg_str(name));
                } else {
                    seen.insert(name);
                }
            }
        }
        if (copy) {
            keep_ranges(at, end, shift);
            out.append(line);
        } else {
            // A secret inside a dropped line goes with it.
            shift += end - at;
        }
        at = end;
    }
    secrets = kept;
    return out;
}

str pnp_mask_secrets(const str& text, const secret_map& secrets)
{
    str out = text;
    out.writable_data();
    for (const auto& [position, length] : secrets)
        for (int i = position; i < position + length && i < out.length(); i++)
            out.set_at(i, '*');
    return out;
}
