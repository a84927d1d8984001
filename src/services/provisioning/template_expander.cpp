#include "services/provisioning/template_expander.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "crypto/hash.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/records/last_call_stamp.h"
#include "pbx/provisioning/pnp_access.h"
#include "pbx/provisioning/pnp_definitions.h"
#include "services/provisioning/pnp_files.h"
#include "pbx/provisioning/pnp_network.h"
#include "services/provisioning/pnp_requester.h"
#include "sip/pattern.h"
#include "net/http_headers.h"

namespace {

const str trim_set(" \t\r\n");

str expand(pnp_expansion& parent_like, const str& text, const std::vector<int>& accounts, int loop_base,
           secret_map& secrets, bool adrbook_row, bool account_copy, int domain, const str& file_name,
           const str& encoding, int depth);

int domain_of_account(const pnp_expansion& x)
{
    return x.account != 0 && !x.adrbook_row ? get_account_domain(x.account) : x.domain;
}

void push(pnp_expansion& x, bool value)
{
    x.stack.push_back(value ? 1 : 0);
}

void pop(pnp_expansion& x)
{
    if (!x.stack.empty())
        x.stack.pop_back();
}

// Adds a nested expansion's secrets at the offset where its text went.
void take_secrets(pnp_expansion& x, const secret_map& nested, int offset)
{
    for (const auto& [position, length] : nested)
        (*x.secrets)[position + offset] = length;
}

bool too_deep(const pnp_expansion& x)
{
    if (x.depth < pnp_max_nesting)
        return false;
    PBX_LOG_DOMAIN(fac_prov, 3, x.domain, "PnP: template nesting deeper than %d in %s, not expanded",
                   format_arg_int(pnp_max_nesting), format_arg_str(x.file_name));
    return true;
}

// The body of a loop up to its closing tag; rest becomes what follows.
str collect_body(str& rest, const char* closing)
{
    str body, before, tag, after;
    while (template_next_tag(rest, before, tag, after)) {
        body.append(before);
        rest = after;
        if (tag == closing)
            return body;
        body.append_char('{');
        body.append(tag);
        body.append_char('}');
    }
    return body;
}

void loop_range(const std::vector<str>& args, int& from, int& to)
{
    from = 1;
    to = 9999;
    if (!arg_at(args, 1).is_empty())
        from = arg_at(args, 1).to_int();
    if (!arg_at(args, 2).is_empty())
        to = arg_at(args, 2).to_int();
}

void run_loop(pnp_expansion& x, const std::vector<str>& args, const str& body)
{
    int from = 0, to = 0;
    loop_range(args, from, to);
    int counter = 0;
    for (; counter < int(x.accounts.size()) && counter + from < to; counter++) {
        if (!x.active() || too_deep(x))
            continue;
        secret_map nested;
        const str text = expand(x, body, {x.accounts[size_t(counter)]}, counter + from, nested, false,
                                x.account_copy, x.domain, x.file_name, x.encoding, x.depth + 1);
        take_secrets(x, nested, x.output.length());
        x.output.append(text);
    }
    x.loop_base = counter;
}

void run_adrbook(pnp_expansion& x, const std::vector<str>& args, const str& body)
{
    resultset rows;
    for (int account : x.accounts) {
        const int d = get_account_domain(account);
        str preference;
        if (tbl_users.get(account, col::users::type) == "extensions") {
            preference = get_account_setting(account, "adrbook_pref");
            if (preference.is_empty())
                preference = tbl_domains.get(d, col::domains::adrbook_pref);
        }
        if (preference.is_empty() || preference == "both" || preference == "personal")
            rows.merge(tbl_adrbook.find_all_2col(col::adrbook::domain, str(d, 0), col::adrbook::user, str(account, 0)));
        if (preference.is_empty() || preference == "both" || preference == "domain")
            rows.merge(tbl_adrbook.find_all_2col(col::adrbook::domain, str(d, 0), col::adrbook::user, str()));
    }
    int from = 0, to = 0;
    loop_range(args, from, to);
    int counter = 0;
    for (auto it = rows.begin(); it != rows.end() && counter + from < to; ++it, counter++) {
        if (!x.active() || too_deep(x))
            continue;
        secret_map nested;
        const str text = expand(x, body, {*it}, counter + from, nested, true, x.account_copy, x.domain, x.file_name,
                                x.encoding, x.depth + 1);
        take_secrets(x, nested, x.output.length());
        x.output.append(text);
    }
    x.loop_base = counter;
}

void tag_parameter(pnp_expansion& x, const str& name)
{
    auto d = pnp_parameter_definitions.find(name);
    const int domain = domain_of_account(x);
    if (d == pnp_parameter_definitions.end()) {
        PBX_LOG_DOMAIN(fac_prov, 7, x.domain, "PnP parameter %s not found", format_arg_str(name));
        return;
    }
    if (too_deep(x))
        return;
    const int row = pnp_parameter_row(domain, x.account, name);
    const str value = row != 0 ? tbl_pnp_parms.get(row, col::pnp_parms::value) : d->second.value;
    // An account's own parameter value is the account owner's text: its
    // "set" tags change nothing.
    const bool account_level = row != 0 && !tbl_pnp_parms.get(row, col::pnp_parms::user).is_empty();
    secret_map nested;
    const str text = expand(x, value, x.accounts, 0, nested, x.adrbook_row, x.account_copy || account_level, domain,
                            x.file_name, x.encoding, x.depth + 1);
    take_secrets(x, nested, x.output.length());
    x.output.append(text);
}

void tag_filehash(pnp_expansion& x, const str& name)
{
    auto level = pnp_definitions.find(pnp_definition_level(x.domain, name));
    if (level == pnp_definitions.end())
        return;
    auto d = level->second.find(name);
    if (d == level->second.end() || too_deep(x))
        return;
    const int domain = domain_of_account(x);
    const int account = x.adrbook_row ? 0 : x.account;
    if (d->second.encoding == "tar") {
        x.write_raw(md5_hex(pnp_build_tar(domain, account, name, d->second, *x.props)));
        return;
    }
    // A picture or a binary file (a firmware image) goes to the phone as it
    // is stored; its hash is of those bytes, not of a template expansion.
    if (d->second.encoding == "image") {
        const int row = pnp_image_row(domain, account, d->second);
        x.write_raw(md5_hex(row != 0 ? tbl_images.get(row, col::images::content) : str()));
        return;
    }
    str date;
    const str text = get_file(name, date, domain, account);
    if (d->second.encoding == "binary") {
        x.write_raw(md5_hex(text));
        return;
    }
    secret_map dropped;
    const str expanded = expand(x, text, x.accounts, 0, dropped, x.adrbook_row,
                                x.account_copy || pnp_is_account_copy(name, account), x.domain, name,
                                d->second.encoding, x.depth + 1);
    x.write_raw(md5_hex(expanded));
}

// false: the expansion stops with an empty result.
bool tag_require_credentials(pnp_expansion& x)
{
    const str mac = x.prop("mac");
    const int row = mac.is_empty() ? 0 : tbl_macs.find_first(col::macs::adr, mac);
    bool accepted = false;
    if (row != 0) {
        // The password is all after the first ":" (it may hold ":" itself).
        const http_basic_credentials b = http_read_basic(x.prop("authorization"), {.scheme = basic_scheme::any_case});
        const str stored = tbl_macs.get(row, col::macs::pass);
        // An empty device password never matches.
        accepted = b.has_colon && b.user == mac && !stored.is_empty() && secrets_equal(b.password, stored);
        if (!accepted)
            accepted = pnp_device_window_open(row);
    }
    if (!accepted) {
        (*x.props)[str("challenge")] = str("true");
        return false;
    }
    auto ip = x.props->find(str("ip"));
    const ip_address requester(ip == x.props->end() ? str() : ip->second, 0);
    x.accounts = pnp_device_accounts(tbl_macs.get(row, col::macs::domain).to_int(), mac, requester, true, str());
    x.account = x.accounts.empty() ? 0 : x.accounts.front();
    x.adrbook_row = false;
    if (x.account != 0)
        x.domain = get_account_domain(x.account);
    return true;
}

// Condition and loop tags act in every state; true when the name was one.
bool control_tag(pnp_expansion& x, const str& name, const std::vector<str>& args, const str& trimmed, str& rest)
{
    if (name == "if") {
        const int blank = trimmed.find_char(' ');
        const str expression = blank >= 0 ? trimmed.substr_from(blank + 1).trim(trim_set) : str();
        push(x, pnp_eval_or(domain_of_account(x), x.adrbook_row ? 0 : x.account, *x.props, expression));
    } else if (name == "elif") {
        if (!x.stack.empty()) {
            int& top = x.stack.back();
            if (top != 0) {
                top = 2;
            } else {
                const int blank = trimmed.find_char(' ');
                const str expression = blank >= 0 ? trimmed.substr_from(blank + 1).trim(trim_set) : str();
                top = pnp_eval_or(domain_of_account(x), x.adrbook_row ? 0 : x.account, *x.props, expression) ? 1 : 0;
            }
        }
    } else if (name == "else") {
        if (!x.stack.empty())
            x.stack.back() = x.stack.back() == 0 ? 1 : 2;
    } else if (name == "fi" || name == "fi_gt" || name == "fi_parm" || name == "fin_parm" || name == "fi_attr" ||
               name == "fi_model" || name == "fi_multicast") {
        pop(x);
    } else if (name == "if_gt") {
        const str parameter = arg_at(args, 1);
        auto d = pnp_parameter_definitions.find(parameter);
        if (d == pnp_parameter_definitions.end()) {
            PBX_LOG_DOMAIN(fac_prov, 7, domain_of_account(x), "PnP parameter %s not found", format_arg_str(parameter));
            push(x, true);
        } else {
            const int row = pnp_parameter_row(domain_of_account(x), x.account, parameter);
            const str value = row != 0 ? tbl_pnp_parms.get(row, col::pnp_parms::value) : d->second.value;
            push(x, arg_at(args, 2).to_int64() < value.to_int64());
        }
    } else if (name == "if_parm" || name == "ifn_parm") {
        const bool same = x.prop_lower(arg_at(args, 1)) == arg_at(args, 2).to_lower();
        push(x, name == "if_parm" ? same : !same);
    } else if (name == "if_attr") {
        auto p = x.props->find(arg_at(args, 1));
        push(x, p != x.props->end() && !pattern_find(p->second, arg_at(args, 2), true).is_empty());
    } else if (name == "if_model") {
        const str model = x.prop("model").to_upper();
        bool found = false;
        for (size_t i = 1; i < args.size(); i++)
            found = found || args[i].to_upper() == model;
        push(x, found);
    } else if (name == "if_multicast") {
        push(x, !x.adrbook_row && pnp_in_multicast_group(x.domain, x.account, arg_at(args, 1).to_int()));
    } else if (name == "loop-start") {
        run_loop(x, args, collect_body(rest, "loop-end"));
    } else if (name == "adrbook-start") {
        run_adrbook(x, args, collect_body(rest, "adrbook-end"));
    } else if (name == "use-account") {
        const int n = arg_at(args, 1).to_int();
        x.account = n >= 1 && n <= int(x.accounts.size()) ? x.accounts[size_t(n - 1)] : 0;
        x.adrbook_row = false;
    } else if (name == "ere") {
        auto source = x.props->find(arg_at(args, 2));
        (*x.props)[arg_at(args, 1)] =
            pattern_substitute(source == x.props->end() ? str() : source->second, arg_at(args, 3));
    } else if (name == "password-start" || name == "password-end") {
    } else {
        return false;
    }
    return true;
}

// Tags that steer the expansion or act on it; true when the name was one.
bool expansion_tag(pnp_expansion& x, const str& name, const std::vector<str>& args)
{
    if (name == "open-curly") {
        if (x.active())
            x.write_raw(str("{"));
    } else if (name == "close-curly") {
        if (x.active())
            x.write_raw(str("}"));
    } else if (name == "loop-count" || name == "lc") {
        if (x.active())
            x.write_raw(str(x.loop_base + arg_at(args, 1).to_int(), 0));
    } else if (name == "set") {
        if (!x.active())
            return true;
        // Nobody raises their own credit or rights: a template or value
        // that the account itself stored changes nothing.
        if (x.account == 0 || x.adrbook_row || x.account_copy) {
            PBX_LOG_DOMAIN(fac_prov, 4, x.domain, "PnP: set %s ignored in %s", format_arg_str(arg_at(args, 1)),
                           format_arg_str(x.file_name));
            return true;
        }
        set_account_setting(x.account, arg_at(args, 1), arg_at(args, 2));
    } else if (name == "get") {
        if (!x.active())
            return true;
        const str variable = arg_at(args, 1);
        bool secret = false;
        const str value =
            pnp_parameter_value(domain_of_account(x), x.adrbook_row ? 0 : x.account, *x.props, variable, &secret);
        auto d = pnp_parameter_definitions.find(variable);
        if (secret)
            x.write_secret(value);
        else if (d != pnp_parameter_definitions.end() && d->second.textarea)
            x.write_raw(encode_value_lines(value, x.encoding));
        else
            x.write_encoded(value);
    } else if (name == "log") {
        if (!x.active())
            return true;
        str line;
        for (size_t i = 2; i < args.size(); i++) {
            if (i > 2)
                line.append_char(' ');
            bool secret = false;
            const str value =
                pnp_parameter_value(domain_of_account(x), x.adrbook_row ? 0 : x.account, *x.props, args[i], &secret);
            // A password or the requester's credentials never reach the
            // log; its fingerprint tells values apart.
            line.append(secret && !value.is_empty() ? str("#") + pnp_fingerprint(value) : value);
        }
        PBX_LOG_DOMAIN(fac_prov, arg_at(args, 1).to_int(), x.domain, "LOG %s", format_arg_str(line));
    } else if (name == "parameter") {
        if (x.active())
            tag_parameter(x, arg_at(args, 1));
    } else if (name == "filehash") {
        if (x.active())
            tag_filehash(x, arg_at(args, 1));
    } else if (name == "require-credentials") {
        if (x.active() && x.account == 0 && !tag_require_credentials(x))
            x.stop = true;
    } else {
        return false;
    }
    return true;
}

str expand(pnp_expansion& parent, const str& text, const std::vector<int>& accounts, int loop_base,
           secret_map& secrets, bool adrbook_row, bool account_copy, int domain, const str& file_name,
           const str& encoding, int depth)
{
    pnp_expansion x;
    x.domain = domain;
    x.file_name = file_name;
    x.encoding = encoding;
    x.accounts = accounts;
    x.props = parent.props;
    x.loop_base = loop_base;
    x.secrets = &secrets;
    x.account = accounts.empty() ? 0 : accounts.front();
    x.adrbook_row = adrbook_row;
    x.account_copy = account_copy;
    x.depth = depth;
    if (!adrbook_row && x.account != 0)
        update_last_call_time(x.account);
    str rest = text, before, tag, after;
    std::vector<str> args;
    while (template_next_tag(rest, before, tag, after)) {
        if (x.active())
            x.output.append(before);
        rest = after;
        const str trimmed = tag.trim(trim_set);
        split_tag_arguments(trimmed, args);
        const str name = arg_at(args, 0).to_lower();
        if (control_tag(x, name, args, trimmed, rest) || expansion_tag(x, name, args) ||
            pnp_value_tag(x, name, args, tag)) {
            if (x.stop) {
                secrets.clear();
                return str();
            }
            continue;
        }
        PBX_LOG_DOMAIN(fac_prov, 8, x.domain, "Unregonized tag %s", format_arg_str(name));
        if (x.active())
            x.write_raw(tag);
    }
    if (x.active())
        x.output.append(rest);
    return x.output;
}

} // namespace

str pnp_expansion::prop(const char* name) const
{
    auto it = props->find(str(name));
    return it == props->end() ? str() : it->second;
}

str pnp_expansion::prop_lower(const str& name) const
{
    auto it = props->find(name);
    return it == props->end() ? str() : it->second.to_lower();
}

void pnp_expansion::write_encoded(const str& value)
{
    output.append(encode_value(value, encoding));
}

void pnp_expansion::write_secret(const str& value)
{
    output.append(encode_secret_value(value, encoding, output, *secrets));
}

str pnp_expand_template(int domain, const str& text, const str& file_name, const str& encoding,
                        const std::vector<int>& accounts, std::map<str, str>& props, int loop_base,
                        secret_map& secrets, bool account_copy)
{
    pnp_expansion caller;
    caller.props = &props;
    return expand(caller, text, accounts, loop_base, secrets, false, account_copy, domain, file_name, encoding, 0);
}
