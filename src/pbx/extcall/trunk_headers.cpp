#include "pbx/extcall/trunk_headers.h"

#include "core/hooks.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/caller/caller_id_selection.h"
#include "pbx/extcall/area_codes.h"
#include "pbx/number/number_formats.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"

namespace {

const str& blanks()
{
    static const str set(" \t\r\n");
    return set;
}

int row_of(const str& cell) { return cell.is_digits() ? cell.to_int() : 0; }

bool holds_line_break(const str& value)
{
    const unsigned char* p = value.bytes();
    for (int i = 0; i < value.length(); i++)
        if (p[i] == '\r' || p[i] == '\n' || p[i] == 0)
            return true;
    return false;
}

// Stores a variable and returns what was stored. A value that could end a
// header line (display names and numbers come from the network) is refused
// and stored empty; the value itself is not logged.
str put(header_variables& variables, const str& name, const str& value, int domain)
{
    if (holds_line_break(value)) {
        PBX_LOG_DOMAIN(fac_trunk, 4, domain, "Trunk header variable %s refused: its value holds CR, LF or NUL",
                       format_arg_str(name));
        variables[name] = str();
        return str();
    }
    variables[name] = value;
    return value;
}

// The fixed number formats that have a variable each, by suffix.
struct fixed_format {
    const char* suffix;
    const char* name;
};
const fixed_format fixed_formats[] = {{"-e164", "noplus"}, {"-nanpa", "nanpa"}, {"-plus", "plus"}, {"-row", "row"}};

// Everything the variables of one call are filled from.
struct call_facts {
    int trunk = 0;
    int domain = 0;
    int account = 0;
    int call = 0;
    bool hide = false;
    bool emergency = false;
    bool fax = false;
    str glob;         // the trunk's number format
    str request_uri;  // as the dial plan chose it
    str number;       // its user part
    int first_leg = 0;
};

struct variable_filler {
    const call_facts& f;
    header_variables& v;

    str set(const char* name, const str& value) { return put(v, str(name), value, f.domain); }
    str get(const char* name) const
    {
        const auto it = v.find(str(name));
        return it == v.end() ? str() : it->second;
    }
    str in_glob(const str& number) const { return format_number_for_trunk(f.trunk, f.glob, number); }
    // prefix, prefix "-e164", "-nanpa", "-plus", "-row"
    void set_formats(const char* prefix, const str& number)
    {
        set(prefix, in_glob(number));
        for (const fixed_format& ff : fixed_formats)
            put(v, str(prefix) + ff.suffix, format_number_for_trunk(f.trunk, str(ff.name), number), f.domain);
    }

    void fill_number_and_domain()
    {
        set("open", str("{"));
        set("close", str("}"));
        set("replacement", f.request_uri);
        const str global = set("global-uri-number", to_global_number(f.domain, f.number));
        const str local = set("local-uri-number", in_glob(global));
        sip_uri request(f.request_uri);
        if (request.get_scheme() == "tel")
            request.set_host(local);
        else
            request.set_user(local);
        set("request-uri", request.to_text());
        set("domain", get_domain_name(f.domain));
        set("domain-display", tbl_domains.get(f.domain, col::domains::display));
        set("domain-param1", tbl_domains.get(f.domain, col::domains::parm1));
        set("domain-param2", tbl_domains.get(f.domain, col::domains::parm2));
        set("domain-param3", tbl_domains.get(f.domain, col::domains::parm3));
        set_formats("dom-ani", tbl_domains.get(f.domain, col::domains::ani));
    }

    void fill_account(const str& ani, const str& caller_name)
    {
        // The domain's parameters stand in for those the account leaves empty.
        str param[] = {tbl_domains.get(f.domain, col::domains::parm1), tbl_domains.get(f.domain, col::domains::parm2),
                       tbl_domains.get(f.domain, col::domains::parm3)};
        str display, uri;
        if (f.account != 0 && tbl_users.row_exists(f.account)) {
            set("ext-user", get_account_name(f.account));
            uri = get_account_uri(f.account);
            display = format_display_name(f.account);
            const str own[] = {tbl_users.get(f.account, col::users::param1),
                               tbl_users.get(f.account, col::users::param2),
                               tbl_users.get(f.account, col::users::param3)};
            for (int i = 0; i < 3; i++)
                if (!own[i].is_empty())
                    param[i] = own[i];
        } else {
            // A call without an account (forwarded from a trunk) speaks for
            // the party it came from.
            const name_addr from(tbl_cobjs.get(f.call, col::cobjs::from));
            set("ext-user", from.get_uri().get_user_or_number());
            uri = from.get_uri().to_text();
            display = from.get_display_name();
        }
        uri = set("ext-uri", uri);
        display = set("ext-display", display);
        set("ext-param1", param[0]);
        set("ext-param2", param[1]);
        set("ext-param3", param[2]);
        set("ext-ani-raw", ani);
        set("ext-ani-cnam", caller_name);
        set_formats("ext-ani", ani);
        set("ext", format("\"%s\" <%s>", format_arg_str(display), format_arg_str(uri)));
    }

    void fill_trunk()
    {
        const int t = f.trunk;
        const str registrar = set("trunk-registrar", tbl_trunks.get(t, col::trunks::reg_registrar));
        const str display = set("trunk-display", tbl_trunks.get(t, col::trunks::reg_display));
        const str user = set("trunk-user", tbl_trunks.get(t, col::trunks::reg_user));
        set("trunk-account", tbl_trunks.get(t, col::trunks::reg_account));
        set("trunk-password", tbl_trunks.get(t, col::trunks::reg_pass));
        set("trunk-uuid", tbl_trunks.get(t, col::trunks::uuid));
        const sip_uri registrar_uri(registrar);
        str host = registrar_uri.get_host_raw();
        if (host.at(0) == '[' && host.at(host.length() - 1) == ']')
            host = host.substr(1, host.length() - 2);
        set("trunk-host", host);
        set("trunk-port", registrar_uri.get_port());
        set("trunk-outbound-proxy", tbl_trunks.get(t, col::trunks::outbound_proxy));
        set("trunk-ani", tbl_trunks.get(t, col::trunks::remote_party));
        const str trunk_uri = set("trunk-uri", user.is_empty() ? registrar
                                                               : format("%s@%s", format_arg_str(user),
                                                                        format_arg_str(registrar)));
        str trunk;
        if (trunk_uri.is_empty())
            trunk = str();
        else if (!display.is_empty())
            trunk = format("\"%s\" <%s>", format_arg_str(display), format_arg_str(trunk_uri));
        else
            trunk = format("<%s>", format_arg_str(trunk_uri));
        set("trunk", trunk);
        set("icid-value", tbl_trunks.get(t, col::trunks::icid));
        // The transport puts its own address in place of the marker.
        set("ip-address", str("{x-pre-adr}"));
        set("orig-ioi", get_domain_name(f.domain));
    }

    void fill_call_flags()
    {
        const auto flag = [](bool on) { return str(on ? "true" : "false"); };
        const bool disa = tbl_cobjs.get(f.call, col::cobjs::flag) == "disa";
        set("from-trunk", flag(!tbl_legs.get(f.first_leg, col::legs::trunk).is_empty()));
        set("from-extension", flag(!tbl_legs.get(f.first_leg, col::legs::ext).is_empty()));
        set("disa", flag(disa && !f.emergency));
        set("fax", flag(f.fax && !f.emergency));
        set("clip", flag(f.hide && !f.emergency));
        set("emergency", flag(f.emergency));
        set("in-reply-to", tbl_legs.get(f.first_leg, col::legs::cid));
    }

    void fill_addresses()
    {
        set_address_variables(str("from"), name_addr(tbl_cobjs.get(f.call, col::cobjs::from)), v, f.call, f.trunk,
                              str(), false);
        set_address_variables(str("to"), name_addr(tbl_cobjs.get(f.call, col::cobjs::to)), v, f.call, f.trunk,
                              get("global-uri-number"), true);
        set_address_variables(str("ppi"), name_addr(tbl_legs.get(f.first_leg, col::legs::ppi)), v, f.call,
                              f.trunk, str(), false);
        set_address_variables(str("pai"), name_addr(tbl_legs.get(f.first_leg, col::legs::pai)), v, f.call,
                              f.trunk, str(), false);
        set_address_variables(str("rpi"), name_addr(tbl_legs.get(f.first_leg, col::legs::rpi)), v, f.call,
                              f.trunk, str(), false);
    }

    void fill_ani(const str& ani, const str& caller_name)
    {
        set("ani-raw", ani);
        set_formats("ani", ani);
        const str cnam = set("ani-cnam", caller_name);
        name_addr from;
        from.set_uri(sip_uri(str("sip"), get("ani"), trunk_host(f.trunk), str()));
        from.set_display_name(cnam);
        set("from", from.to_text());
    }
};

// "Variables for <trunk>" with one line per variable; the trunk's password
// stays out of every log.
void log_variables(const call_facts& f, const header_variables& variables)
{
    const bool global = is_log_enabled(fac_trunk, 9);
    const bool local = f.domain > 0 && is_domain_log_enabled(fac_trunk, 9, f.domain);
    if (!global && !local)
        return;
    str detail("{\n");
    bool first = true;
    for (const auto& [name, value] : variables) {
        if (name == "trunk-password")
            continue;
        if (!first)
            detail.append_cstr(",\n");
        first = false;
        detail.append(format("  %j:%j", format_arg_str(name), format_arg_str(value)));
    }
    detail.append_cstr("\n}");
    const str text = format("Variables for %s", format_arg_str(tbl_trunks.get(f.trunk, col::trunks::name)));
    if (global)
        log_add_message_global(fac_trunk, 9, f.domain, text, detail);
    if (local)
        log_add_message_domain(fac_trunk, 9, f.domain, text, detail);
}

// The script's answer, by lower-cased header name.
void take_script_headers(const std::map<str, str>& headers, trunk_headers& out)
{
    const struct {
        const char* name;
        str trunk_headers::*field;
    } names[] = {{"from", &trunk_headers::from},
                 {"to", &trunk_headers::to},
                 {"p-asserted-identity", &trunk_headers::pai},
                 {"p-preferred-identity", &trunk_headers::ppi},
                 {"remote-party-id", &trunk_headers::rpid},
                 {"privacy", &trunk_headers::privacy},
                 {"p-charging-vector", &trunk_headers::charging},
                 {"uri", &trunk_headers::uri},
                 {"other", &trunk_headers::other},
                 {"diversion", &trunk_headers::diversion},
                 {"outbound", &trunk_headers::outbound}};
    for (const auto& [name, value] : headers) {
        const str key = name.to_lower();
        for (const auto& n : names)
            if (key == n.name)
                out.*n.field = value;
    }
}

// A URI from the text with the scheme "sip" when it names none.
str print_sip_uri(const str& text)
{
    sip_uri uri(text);
    if (uri.get_scheme().is_empty())
        uri.set_scheme(str("sip"));
    return uri.to_text();
}

}  // namespace

str expand_header_template(const header_variables& variables, const str& text)
{
    str out;
    bool quoted = false;
    int skip = 0;  // conditions that suppress output; a "fi" too many makes it negative
    const unsigned char* p = text.bytes();
    const int n = text.length();
    int i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c == '"') {
            if (skip == 0)
                out.append_char('"');
            quoted = !quoted;
            i++;
            continue;
        }
        if (c != '{') {
            if (skip == 0)
                out.append_char(char(c));
            i++;
            continue;
        }
        int close = i + 1;
        while (close < n && p[close] != '}')
            close++;
        if (close >= n) {
            i++;  // an unclosed brace is dropped, the rest is plain text
            continue;
        }
        int open = i + 1;
        while (open < close && p[open] != '{')
            open++;
        if (open < close) {
            if (skip == 0)
                out.append(text.substr(i, open - i));
            i = open;
            continue;
        }
        const str group = text.substr(i + 1, close - i - 1).trim(blanks());
        const str first = group.word(0, str(" "));
        const bool is_if = first == "if";
        const bool is_fi = first == "fi";
        const bool is_ifn = first == "ifn";
        const bool is_fin = first == "fin";
        if (is_if || is_fi || is_ifn || is_fin) {
            const auto it = variables.find(group.word(1, str(" ")));
            str value;
            if (it == variables.end())
                PBX_LOG(fac_trunk, 6, "Trunk header replacement variable not found in %s", format_arg_str(group));
            else
                value = it->second;
            const bool same = value == group.word(2, str(" "));
            if ((is_if && !same) || (is_ifn && same))
                skip++;
            else if ((is_fi && !same) || (is_fin && same))
                skip--;
        } else if (skip == 0) {
            const auto it = variables.find(first);
            if (it == variables.end()) {
                out.append(text.substr(i, close - i + 1));
            } else if (!quoted) {
                out.append(it->second);
            } else {
                const str& value = it->second;
                for (int k = 0; k < value.length(); k++) {
                    const char b = char(value.at(k));
                    if (b == '"' || b == '\\')
                        out.append_char('\\');
                    out.append_char(b);
                }
            }
        }
        i = close + 1;
    }
    return out;
}

str build_trunk_header(int trunk, const header_variables& variables, const str& default_template,
                       const str& column)
{
    str templ = tbl_trunks.get(trunk, column);
    if (templ.is_empty())
        templ = default_template;
    if (templ.is_empty())
        return str();
    PBX_LOG_DOMAIN(fac_trunk, 9, row_of(tbl_trunks.get(trunk, col::trunks::domain)), "Generating %s header using %s",
                   format_arg_str(column), format_arg_str(templ));
    const str expanded = expand_header_template(variables, templ).trim(blanks());
    // A conditional template may leave nothing: no header rather than "<sip:>".
    if (expanded.is_empty())
        return str();
    name_addr address(expanded);
    if (address.get_uri().get_scheme().is_empty())
        address.uri().set_scheme(str("sip"));
    return address.to_text();
}

void set_address_variables(const str& prefix, const name_addr& address, header_variables& variables, int call,
                           int trunk, const str& number, bool with_number)
{
    const int domain = row_of(tbl_cobjs.get(call, col::cobjs::domain));
    const str glob = tbl_trunks.get(trunk, col::trunks::glob);
    const auto set = [&](const char* suffix, const str& value) {
        return put(variables, prefix + suffix, value, domain);
    };
    const sip_uri& uri = address.get_uri();
    const str display = set("-display", address.get_display_name());
    str scheme = uri.get_scheme();
    if (scheme.is_empty())
        scheme = str("sip");
    scheme = set("-scheme", scheme);
    const str user = set("-user", format_number_for_trunk(trunk, glob, set("-user-raw", uri.get_user_or_number())));
    const str host = set("-host", uri.get_host_raw());
    const str port = uri.get_port();
    set("-hostport", port.is_empty() ? host : format("%s:%s", format_arg_str(host), format_arg_str(port)));
    set("-uri-raw", uri.to_text());
    str user_part = user;
    if (with_number) {
        user_part = set("-number", format_number_for_trunk(trunk, glob, number));
    } else {
        // A call from a trunk that is sent on out shows the number of its
        // caller, unless it came through DISA.
        const int first_leg = row_of(tbl_cobjs.get(call, col::cobjs::leg));
        const auto disa = variables.find(str("disa"));
        if (!tbl_legs.get(first_leg, col::legs::trunk).is_empty() &&
            (disa == variables.end() || disa->second != "true")) {
            const name_addr caller(tbl_legs.get(first_leg, col::legs::from));
            user_part = format_number_for_trunk(trunk, glob, caller.get_uri().get_user_or_number());
        }
    }
    set("-port", str());
    sip_uri built(scheme, user_part, host, str());
    built.set_param(str("user"), str("phone"));
    const str built_text = set("-uri", built.to_text());
    const str noclip = format("\"%s\" <%s>", format_arg_str(display), format_arg_str(built_text));
    set("-noclip", noclip);
    put(variables, prefix, noclip, domain);
}

str trunk_host(int trunk)
{
    const str registrar = tbl_trunks.get(trunk, col::trunks::reg_registrar);
    if (!registrar.is_empty())
        return registrar;
    const str proxy = tbl_trunks.get(trunk, col::trunks::outbound_proxy).trim(str(" \t\r\n"));
    if (proxy.is_empty())
        return str();
    const str lower = proxy.left(5).to_lower();
    const bool has_scheme = lower.left(4).equals("sip:") || lower.equals("sips:");
    return sip_uri(has_scheme ? proxy : str("sip:") + proxy).get_host_port();
}

void build_trunk_headers(int trunk, int domain, int account, int call, const str& request_uri, bool hide,
                         trunk_headers& out)
{
    call_facts f;
    f.trunk = trunk;
    f.domain = domain;
    f.account = account;
    f.call = call;
    f.hide = hide;
    f.emergency = tbl_cobjs.get(call, col::cobjs::priority) == "911";
    f.fax = tbl_cobjs.get(call, col::cobjs::flag) == "fax";
    f.glob = tbl_trunks.get(trunk, col::trunks::glob);
    f.request_uri = request_uri;
    f.number = sip_uri(request_uri).get_user_or_number();
    f.first_leg = row_of(tbl_cobjs.get(call, col::cobjs::leg));

    if (!tbl_trunks.get(trunk, col::trunks::code).is_empty()) {
        str ani, caller_name;
        select_caller_id(domain, account, trunk, call, f.emergency, hide,
                         to_global_number_trunk(domain, trunk, f.number), ani, caller_name);
        std::map<str, str> headers;
        if (hooks::script_trunk_headers(trunk, account, call, hide, request_uri, ani, caller_name, f.number, headers)) {
            take_script_headers(headers, out);
            return;
        }
    }

    header_variables variables;
    variable_filler fill{f, variables};
    fill.fill_number_and_domain();
    str ani, caller_name;
    select_caller_id(domain, account, trunk, call, f.emergency, hide, fill.get("global-uri-number"), ani,
                     caller_name);
    fill.fill_account(ani, caller_name);
    fill.fill_trunk();
    fill.fill_call_flags();
    fill.fill_addresses();
    fill.fill_ani(ani, caller_name);

    out.from = build_trunk_header(trunk, variables, str("\"{from-display}\" <{from-uri}>"), col::trunks::hf);
    out.to = build_trunk_header(trunk, variables, str("\"{to-display}\" <{to-uri}>"), col::trunks::ht);
    out.pai = build_trunk_header(trunk, variables, str(), col::trunks::hpai);
    out.ppi = build_trunk_header(trunk, variables, str(), col::trunks::hppi);
    out.rpid = build_trunk_header(trunk, variables, str(), col::trunks::hrpi);
    log_variables(f, variables);

    out.privacy = expand_header_template(variables, tbl_trunks.get(trunk, col::trunks::hpr));
    out.charging = expand_header_template(variables, tbl_trunks.get(trunk, col::trunks::hcv));
    const str other = tbl_trunks.get(trunk, col::trunks::user_defined_hdr);
    if (!other.is_empty())
        out.other = expand_header_template(variables, other);

    const str diversion = tbl_trunks.get(trunk, col::trunks::hd);
    if (diversion == "{rfc}")
        out.diversion = tbl_cobjs.get(call, col::cobjs::diversion);
    else if (!diversion.is_empty())
        out.diversion = build_trunk_header(trunk, variables, str(), col::trunks::hd);

    const str request_template = tbl_trunks.get(trunk, col::trunks::hru);
    if (request_template.is_empty()) {
        out.uri = name_addr(tbl_cobjs.get(call, col::cobjs::to)).get_uri().to_text();
    } else {
        const str expanded = expand_header_template(variables, request_template).trim(blanks());
        if (!expanded.is_empty())
            out.uri = print_sip_uri(expanded);
    }

    const str proxy = tbl_trunks.get(trunk, col::trunks::outbound_proxy);
    if (!proxy.is_empty())
        out.outbound = print_sip_uri(proxy);

    if (f.emergency && tbl_trunks.get(trunk, col::trunks::pidflo) == "true") {
        const str url = tbl_locations.get(get_account_location(domain, account), col::locations::url);
        if (url.is_empty())
            PBX_LOG_DOMAIN(fac_general, 1, domain, "Could not find geolocation for emergency call from user %s",
                           format_arg_str(get_account_name(account)));
        else
            out.geolocation = format("<%s>", format_arg_str(url));
    }
}

str format_number_for_trunk(int trunk, const str& format, const str& number)
{
    if (number.is_empty())
        return str();
    const int domain = row_of(tbl_trunks.get(trunk, col::trunks::domain));
    str global = number;
    if (global.at(0) != '+')
        global = to_global_number_trunk(domain, trunk, global);
    if (global.at(0) != '+')
        return global;
    str country_code, area_code;
    get_trunk_country_area(domain, trunk, country_code, area_code);
    return format_number(global, format, country_code, area_code);
}

int get_account_location(int domain, int account)
{
    const auto location_of_domain = [domain](const str& cell) {
        const int row = row_of(cell);
        return row > 0 && tbl_locations.row_exists(row) &&
                       row_of(tbl_locations.get(row, col::locations::domain)) == domain
                   ? row
                   : 0;
    };
    if (account > 0 && is_extension(account)) {
        const int own = location_of_domain(tbl_users.get(account, col::users::location));
        if (own != 0)
            return own;
    }
    return location_of_domain(tbl_domains.get(domain, col::domains::default_location));
}

sip_uri number_to_sip_uri(const str& text, int domain)
{
    const int at = text.find_char('@');
    if (at >= 0 && at + 1 < text.length()) {
        sip_uri uri(text);
        if (uri.get_scheme().is_empty())
            uri.set_scheme(str("sip"));
        return uri;
    }
    return sip_uri(str("sip"), text, get_domain_name(domain), str());
}
