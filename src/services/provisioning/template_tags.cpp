// The value tags of the provisioning template expander: device, account
// and domain values; network, transport, time and system values; phone
// keys, certificates and pictures; the entries of an address-book loop. Each
// is a lookup written encoded, as a secret or raw; see template_expander.h.
#include <vector>

#include "core/clock.h"
#include "core/codec.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/interfaces.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/buttons/key_writers.h"
#include "pbx/account/devices.h"
#include "pbx/locale/locale.h"
#include "pbx/number/number_formats.h"
#include "pbx/number/phone_dial_plans.h"
#include "pbx/account/phone_sessions.h"
#include "pbx/locale/timezone_parameters.h"
#include "pbx/locale/timezones.h"
#include "pbx/provisioning/pnp_network.h"
#include "services/provisioning/template_expander.h"
#include "net/sip/host_port.h"
#include "pbx/account/web_host.h"
#include "sip/pattern.h"
#include "net/connection/connection_accept.h"
#include "system/registry.h"
#include "tls/certificate_store.h"
#include "net/dictionary.h"

namespace {

int domain_of(const pnp_expansion& x)
{
    return get_account_domain(x.account);
}

str requester(const pnp_expansion& x)
{
    return x.prop("ip");
}

str port_text(const ip_address& a)
{
    return str(a.port, 0);
}

// The text after the first "=" of a mapping, up to the next one.
void mapping_parts(const str& mapping, str& key, str& text)
{
    const int eq = mapping.find_char('=');
    key = eq >= 0 ? mapping.left(eq) : mapping;
    const str rest = eq >= 0 ? mapping.substr_from(eq + 1) : str();
    const int next = rest.find_char('=');
    text = next >= 0 ? rest.left(next) : rest;
}

// DSCP names and numbers as the type-of-service byte.
int tos_value(const str& text)
{
    const str t = text.to_lower();
    char c[4] = {};
    for (int i = 0; i < 4 && i < t.length(); i++)
        c[i] = static_cast<char>(t.at(i));
    if (t == "ef")
        return 46 << 2;
    if (t.length() == 3 && c[0] == 'c' && c[1] == 's' && c[2] >= '0' && c[2] <= '7')
        return ((c[2] - '0') * 8) << 2;
    if (t.length() == 4 && c[0] == 'a' && c[1] == 'f' && c[2] >= '1' && c[2] <= '4' && c[3] >= '1' && c[3] <= '3')
        return ((c[2] - '0') * 8 + (c[3] - '0') * 2) << 2;
    return t.to_int();
}

str account_value_for_enum(const pnp_expansion& x, const str& kind, const str& name, bool& known)
{
    known = true;
    const int domain = domain_of(x);
    if (kind == "extension") {
        if (name == "lang_web")
            return get_web_language(x.account);
        if (name == "lang_audio")
            return get_account_language(x.account, domain);
        if (tbl_extensions.column_index(name) >= 0 && tbl_extensions.is_encrypted(name))
            return str();
        return get_account_setting(x.account, name);
    }
    if (kind == "domain") {
        if (name == "lang_web")
            return get_domain_web_language(domain);
        if (name == "lang_audio")
            return get_domain_language(domain);
        if (name == "lang_tones")
            return get_domain_tone_language(domain);
        if (tbl_domains.column_index(name) < 0 || tbl_domains.is_encrypted(name))
            return str();
        return tbl_domains.get(domain, name);
    }
    known = false;
    return str();
}

bool is_self_signed(const str& der)
{
    const certificate c(str("domain"), std::vector<str>{der}, str());
    return !c.subject.is_empty() && c.subject == c.issuer;
}

str root_certificate(const str& host)
{
    const certificate c = get_certificate(str("domain"), host.to_lower(), false);
    if (c.chain.empty())
        return str();
    const str& last = c.chain.back();
    if (c.chain.size() >= 2 && is_self_signed(last)) {
        PBX_LOG(fac_prov, 7, "Provision self-signed certificate from chain for %s", format_arg_str(host));
        return last;
    }
    if (is_self_signed(last)) {
        PBX_LOG(fac_prov, 7, "Provision trusted certificate for chain %s", format_arg_str(host));
        return last;
    }
    const certificate tail(str("domain"), std::vector<str>{last}, str());
    for (const auto& [key, trusted] : certificate_store()) {
        if (key.left(7) != "server " || trusted.chain.empty() || trusted.subject != tail.issuer)
            continue;
        PBX_LOG(fac_prov, 7, "Provision trusted certificate for chain %s", format_arg_str(host));
        return trusted.chain.front();
    }
    return str();
}

str base_url(const pnp_expansion& x)
{
    return format("%s://%s", format_arg_cstr(x.prop("https") == "true" ? "https" : "http"),
                  format_arg_str(x.prop("http_host")));
}

bool key_tag(pnp_expansion& x, const str& name, const std::vector<str>& args)
{
    using plain_writer = str (*)(int, const str&);
    static const struct {
        const char* tag;
        plain_writer writer;
    } plain[] = {
        {"spa-buttons", write_spa_keys},           {"polycom-buttons", write_polycom_keys},
        {"polycom-adrbook", write_polycom_adrbook}, {"aastra-buttons", write_aastra_keys},
        {"htek-buttons", write_htek_keys},         {"grandstream-buttons", write_grandstream_keys},
        {"grandstream2-buttons", write_grandstream2_keys}, {"vtech-buttons", write_vtech_keys},
        {"vtech-buttons2", write_vtech2_keys},     {"vtech-buttons3", write_vtech3_keys},
        {"maxwell-buttons", write_maxwell_keys},   {"shandong-buttons", write_shandong_keys},
        {"auerswald-buttons", write_auerswald_keys},
    };
    const str mac = x.prop("mac");
    for (const auto& p : plain) {
        if (name != p.tag)
            continue;
        if (x.with_account())
            x.write_raw(p.writer(x.account, mac));
        return true;
    }
    const str model = x.prop("model").to_upper();
    if (name == "yealink-buttons" || name == "avaya-buttons" || name == "ale-buttons") {
        if (x.with_account())
            x.write_raw(name == "yealink-buttons" ? write_yealink_keys(x.account, mac, model)
                        : name == "avaya-buttons" ? write_avaya_keys(x.account, mac, model)
                                                  : write_ale_keys(x.account, mac, model));
        return true;
    }
    if (name == "panasonic-buttons") {
        if (x.with_account())
            x.write_raw(write_panasonic_keys(x.account, mac, arg_at(args, 1)));
        return true;
    }
    if (name == "fenk-buttons") {
        if (x.with_account())
            x.write_raw(write_fenk_keys(x.account, mac, base_url(x)));
        return true;
    }
    if (name == "fanvil1-buttons") {
        if (x.with_account())
            x.write_raw(write_fanvil1_keys(x.account, mac, arg_at(args, 1)));
        return true;
    }
    if (name == "fanvil2-buttons") {
        if (x.with_account())
            x.write_raw(write_fanvil2_keys(x.account, mac, arg_at(args, 1), base_url(x)));
        return true;
    }
    return false;
}

// Tags of device, account and domain values.
bool account_tag(pnp_expansion& x, const str& name, const std::vector<str>& args)
{
    if (name == "mac") {
        if (!x.active())
            return true;
        str mac = x.prop("mac");
        if (mac.is_empty())
            mac = str("000000000000");
        if (arg_at(args, 1) == "colon") {
            const str m = mac.to_lower();
            mac = format("%s:%s:%s:%s:%s:%s", format_arg_str(m.substr(0, 2)), format_arg_str(m.substr(2, 2)),
                         format_arg_str(m.substr(4, 2)), format_arg_str(m.substr(6, 2)),
                         format_arg_str(m.substr(8, 2)), format_arg_str(m.substr(10, 2)));
        }
        x.write_raw(mac);
        return true;
    }
    if (name == "attribute" || name == "attribute-partial" || name == "attribute-match") {
        if (!x.active())
            return true;
        auto p = x.props->find(arg_at(args, 1));
        if (p == x.props->end())
            return true;
        if (name == "attribute") {
            if (pnp_is_credential_property(p->first, p->second)) {
                if (!p->second.is_empty())
                    (*x.secrets)[x.output.length()] = p->second.length();
            }
            x.write_raw(p->second);
        } else if (name == "attribute-partial") {
            const int n = arg_at(args, 2).to_int();
            if (n >= 0 && n < p->second.length())
                x.write_raw(p->second.left(p->second.length() - n));
        } else {
            x.write_raw(pattern_find(p->second, arg_at(args, 2), true));
        }
        return true;
    }
    if (name == "enum") {
        if (!x.active() || !x.with_account())
            return true;
        bool known = false;
        const str value = account_value_for_enum(x, arg_at(args, 1).to_lower(), arg_at(args, 2).to_lower(), known);
        if (!known)
            return true;
        for (size_t i = 4; i < args.size(); i++) {
            str key, text;
            mapping_parts(args[i], key, text);
            if (url_decode_form(key) == value) {
                x.write_encoded(url_decode_form(text));
                return true;
            }
        }
        x.write_encoded(arg_at(args, 3));
        return true;
    }
    static const char* const account_tags[] = {
        "mac-hash", "account", "id", "domain", "domain-alias", "mwicallback", "display-name", "webhash", "password",
        "sip-pass", "web-pass", "ldap-pass", "pin", "admin-user", "admin-pass", "admin-pin", "parameter1",
        "parameter2", "parameter3", "lines", "starcode", "dialplan", "emergency-numbers", "language", "lng",
        "multicast-adr", "multicast-port", "multicast-adrport", "multicast-size", "multicast-name",
        "multicast-number"};
    bool is_account_tag = false;
    for (const char* t : account_tags)
        is_account_tag = is_account_tag || name == t;
    if (!is_account_tag)
        return false;
    // In an address-book body the current "account" is an address-book
    // row: account tags write nothing there.
    if (!x.with_account())
        return true;
    const int account = x.account;
    const int domain = domain_of(x);
    if (name == "mac-hash") {
        const int row = tbl_macs.find_first(col::macs::adr, x.prop("mac").to_upper());
        if (row == 0)
            return true;
        x.write_secret(tbl_macs.get(row, col::macs::pass));
        if (!get_account_setting(account, "pnp_open").is_empty()) {
            const int64_t seconds = args.size() > 1 ? arg_at(args, 1).to_int64()
                                                    : ctrl_read_registry(setting::pnp_machash).to_int64();
            time_ns end = time_ns::now();
            end += seconds * 1000000000LL;
            set_account_setting(account, str("pnp_open"), time_to_hex(end));
        }
    } else if (name == "account") {
        const str n = get_account_name(account);
        const str form = arg_at(args, 1);
        x.write_encoded(form == "display" ? format_number_for_display(domain, n)
                        : form == "local" ? to_dialable_number(domain, n)
                                          : n);
    } else if (name == "id") {
        x.write_encoded(str(account, 0));
    } else if (name == "domain") {
        x.write_encoded(get_domain_name(domain));
    } else if (name == "domain-alias") {
        const str own = get_domain_name(domain);
        str alias = own;
        for (int row : tbl_domain_alias.find_all(col::domain_alias::domain, str(domain, 0))) {
            const str n = tbl_domain_alias.get(row, col::domain_alias::name);
            if (n != own) {
                alias = n;
                break;
            }
        }
        x.write_encoded(alias);
    } else if (name == "mwicallback") {
        x.write_encoded(tbl_domains.get(domain, col::domains::mb_prefix) + get_account_name(account));
    } else if (name == "display-name") {
        const int hot_desk = find_hot_desk_user(domain, get_account_name(account));
        x.write_encoded(format_display_name(hot_desk != 0 ? hot_desk : account));
    } else if (name == "webhash") {
        x.write_secret(md5_hex(get_account_name(account) + str(":") + get_account_setting(account, "web_pass")));
    } else if (name == "password" || name == "sip-pass") {
        x.write_secret(get_account_setting(account, "password"));
    } else if (name == "web-pass") {
        x.write_secret(get_account_setting(account, "web_pass"));
    } else if (name == "ldap-pass") {
        str pass = get_account_setting(account, "ldap_pass");
        if (pass.is_empty() || !str_is_valid_utf8(pass)) {
            pass = random_id(16);
            set_account_setting(account, str("ldap_pass"), pass);
        }
        x.write_secret(pass);
    } else if (name == "pin") {
        x.write_secret(get_account_setting(account, "mb_pin"));
    } else if (name == "admin-user") {
        x.write_encoded(tbl_domains.get(domain, col::domains::prov_user));
    } else if (name == "admin-pass" || name == "admin-pin") {
        const str stored = tbl_domains.get(domain, name == "admin-pass" ? col::domains::prov_pass
                                                                        : col::domains::prov_pin);
        if (stored.length() > 2)
            x.write_secret(stored.substr_from(2));
    } else if (name == "parameter1" || name == "parameter2" || name == "parameter3") {
        x.write_encoded(tbl_users.get(account, name == "parameter1"   ? col::users::param1
                                               : name == "parameter2" ? col::users::param2
                                                                      : col::users::param3));
    } else if (name == "lines") {
        x.write_encoded(str(count_private_keys(account, x.prop("mac")), 0));
    } else if (name == "starcode") {
        // Star codes are plain columns; the domain's secrets are not
        // readable by name.
        const str column = arg_at(args, 1);
        if (tbl_domains.column_index(column) >= 0 && !tbl_domains.is_encrypted(column))
            x.write_raw(tbl_domains.get(domain, column));
    } else if (name == "dialplan") {
        const str plan = tbl_domains.get(domain, col::domains::dp);
        if (!plan.is_empty())
            x.write_encoded(get_dialplan(domain, plan, arg_at(args, 1)));
    } else if (name == "emergency-numbers") {
        const str separator = args.size() > 1 ? arg_at(args, 1) : str(" ");
        str out;
        for (const str& n : str_split_list(tbl_domains.get(domain, col::domains::e911), ' ')) {
            if (!out.is_empty())
                out.append(separator);
            out.append(n);
        }
        x.write_raw(out);
    } else if (name == "language") {
        x.write_encoded(get_web_language(account));
    } else if (name == "lng") {
        const str_vector parts = str_split(arg_at(args, 1), '#');
        if (parts.size() >= 2)
            x.write_encoded(translate_text(strip_file_extension(parts[0]), parts[1], get_web_language(account)));
    } else {
        static const char* const kinds[] = {"multicast-adr",  "multicast-port", "multicast-adrport",
                                            "multicast-size", "multicast-name", "multicast-number"};
        for (int k = 0; k < 6; k++)
            if (name == kinds[k])
                x.write_raw(pnp_multicast_paging_value(account, arg_at(args, 1).to_int(), k, arg_at(args, 2)));
    }
    return true;
}

void outbound_tag(pnp_expansion& x, const str& name, const std::vector<str>& args)
{
    const int domain = domain_of(x);
    str host, port, transport;
    pnp_transport_layer(domain, x.account, requester(x), host, port, transport);
    const str spec = arg_at(args, 1);
    if (name == "outbound-ip") {
        x.write_encoded(!host.is_empty() ? host : pnp_provisioning_address(domain, requester(x)));
    } else if (name == "outbound-port") {
        x.write_encoded(!port.is_empty() ? port
                                         : port_text(sip_listener_for_transport(pick_allowed_value(transport, spec),
                                                                                requester(x))));
    } else if (name == "outbound-layer") {
        const str t = pick_allowed_value(transport, spec);
        str result = t;
        for (size_t i = 2; i < args.size(); i++) {
            const int eq = args[i].find_char('=');
            if (eq >= 0 && args[i].left(eq) == t)
                result = args[i].substr_from(eq + 1);
        }
        x.write_encoded(result);
    } else if (name == "outbound-secure") {
        x.write_raw(pick_allowed_value(transport, spec) == "tls" ? arg_at(args, 2) : arg_at(args, 3));
    } else if (name == "outbound-proxy") {
        if (!host.is_empty()) {
            str out = str("sip:") + host;
            if (!port.is_empty())
                out.append(str(":") + port);
            if (!transport.is_empty())
                out.append(str(";transport=") + transport);
            x.write_encoded(out);
            return;
        }
        str t, address;
        if (ctrl_read_registry(setting::provision_domain_name) == "automatic") {
            str_vector fields = str_split(spec.to_lower(), ':');
            const web_host web = get_web_host(domain);
            if (web.scheme != "https") {
                for (size_t i = 0; i < fields.size(); i++)
                    if (fields[i] == "tls") {
                        fields.erase(fields.begin() + long(i));
                        break;
                    }
            }
            t = pick_allowed_value(transport, str_join(fields, ':'));
            address = sip_listener_for_transport(t, requester(x)).to_string();
            if (!web.host.is_empty()) {
                const str p = get_port_part(address);
                address = p.is_empty() ? web.host : web.host + str(":") + p;
            }
        } else {
            t = pick_allowed_value(transport, spec);
            address = sip_listener_for_transport(t, requester(x)).to_string();
            if (ctrl_read_registry(setting::provision_domain_name) == "true") {
                const str p = get_port_part(address);
                address = p.is_empty() ? get_domain_name(domain) : get_domain_name(domain) + str(":") + p;
            }
        }
        x.write_encoded(format("sip:%s;transport=%s", format_arg_str(address), format_arg_str(t)));
    } else if (name == "backup-ip" || name == "backup-port") {
        const str backup = ctrl_read_registry(setting::backup_server);
        if (backup.is_empty())
            return;
        if (name == "backup-ip") {
            const int colon = backup.find_char(':');
            x.write_encoded(colon >= 0 ? backup.left(colon) : backup);
            return;
        }
        str t = transport.to_lower();
        if (t.is_empty())
            t = spec.to_lower();
        str r = t;
        for (size_t i = 2; i < args.size(); i++) {
            const int eq = args[i].find_char('=');
            if (eq >= 0 && args[i].left(eq).to_lower() == t)
                r = args[i].substr_from(eq + 1).to_lower();
        }
        const str_vector fields = str_split(backup, ':');
        x.write_encoded(fields.size() > 1 ? fields[1] : str(r == "tls" ? "5061" : "5060"));
    }
}

// Tags of network, transport, time and system values.
bool network_tag(pnp_expansion& x, const str& name, const std::vector<str>& args, const str& tag_text)
{
    static const char* const account_tags[] = {"backup-ip",       "backup-port",    "outbound-ip",
                                               "outbound-port",   "outbound-layer", "outbound-secure",
                                               "outbound-proxy"};
    for (const char* t : account_tags) {
        if (name != t)
            continue;
        if (x.with_account())
            outbound_tag(x, name, args);
        return true;
    }
    const int domain = x.account != 0 && !x.adrbook_row ? domain_of(x) : x.domain;
    if (name == "ip-adr") {
        if (x.active())
            x.write_encoded(pnp_provisioning_address(domain, requester(x)));
    } else if (name == "ip-adr-raw") {
        if (x.active())
            x.write_encoded(ip_to_string(get_ip_adr(requester(x)), true));
    } else if (name == "sip-udp-port" || name == "sip-tcp-port" || name == "sip-tls-port" || name == "sip-port") {
        if (!x.active())
            return true;
        str t = name == "sip-udp-port" ? str("udp") : name == "sip-tcp-port" ? str("tcp") : str("tls");
        if (name == "sip-port")
            t = arg_at(args, 1).to_lower();
        x.write_encoded(port_text(sip_listener_for_transport(t, requester(x))));
    } else if (name == "rtp-port-begin" || name == "rtp-port-end") {
        if (x.active())
            x.write_encoded(ctrl_read_registry(name == "rtp-port-begin" ? setting::port_begin : setting::port_end));
    } else if (name == "http-url" || name == "https-url") {
        if (!x.active())
            return true;
        str path = args.size() > 1 ? arg_at(args, 1) : str("prov");
        if (path == "/")
            path = str();
        x.write_encoded(pnp_url(domain, *x.props, path, name == "https-url"));
    } else if (name == "http-port" || name == "https-port") {
        if (x.active())
            x.write_encoded(str(get_http_port(name == "https-port", requester(x)), 0));
    } else if (name == "ldap-port" || name == "ldaps-port") {
        if (x.active())
            x.write_encoded(get_ldap_port(name == "ldaps-port", requester(x)));
    } else if (name == "syslog-port") {
        if (x.active())
            x.write_encoded(port_text(sip_listener_address(setting::ip_syslog_port, requester(x))));
    } else if (name == "tz") {
        if (!x.active())
            return true;
        const str trimmed = tag_text.trim(str(" \t\r\n"));
        const int blank = trimmed.find_char(' ');
        const str spec = blank >= 0 ? trimmed.substr_from(blank + 1).trim(str(" \t\r\n")) : str();
        const str zone = !x.accounts.empty() && !x.adrbook_row ? get_account_timezone(x.account) : str();
        x.write_raw(get_parameter(zone, spec, requester(x)));
    } else if (name == "timezone") {
        if (x.with_account())
            x.write_raw(hooks::script_timezone_data(arg_at(args, 1), requester(x), get_account_timezone(x.account)));
    } else if (name == "ddmmyyhhmm") {
        if (!x.active())
            return true;
        const local_time t = get_localtime3(int64_t(time_ms::now().seconds()), get_system_timezone());
        x.write_raw(format("%s%s%s%s00", format_arg_str(str(t.day, 2)), format_arg_str(str(t.month, 2)),
                           format_arg_str(str(t.year % 100, 2)), format_arg_str(str(t.hours, 2))));
    } else if (name == "timeformat") {
        if (!x.with_account())
            return true;
        const str setting_value = ctrl_read_registry(setting::timeformat);
        const bool nanp = tbl_domains.get(x.domain, col::domains::country_code) == "1";
        const bool twelve = setting_value == "12" || (setting_value.is_empty() && nanp);
        x.write_encoded(twelve ? arg_at(args, 2) : arg_at(args, 1));
    } else if (name == "dateformat") {
        if (!x.with_account())
            return true;
        const str setting_value = ctrl_read_registry(setting::dateformat);
        const bool nanp = tbl_domains.get(x.domain, col::domains::country_code) == "1";
        str value = arg_at(args, 1);
        if (setting_value.is_empty())
            value = nanp ? arg_at(args, 2) : arg_at(args, 1);
        else if (setting_value == "uk")
            value = arg_at(args, 3).is_empty() ? arg_at(args, 1) : arg_at(args, 3);
        else if (setting_value == "us")
            value = arg_at(args, 2);
        x.write_encoded(value);
    } else if (name == "global") {
        if (!x.active())
            return true;
        const int index = registry_index_of(arg_at(args, 1).to_lower());
        // A secret setting (a password, a key) is never written into a file.
        if (index == registry_not_found || (setting_slot(index).flags & setting_sensitive) != 0) {
            if (index != registry_not_found)
                PBX_LOG_DOMAIN(fac_prov, 4, x.domain, "PnP: global %s is not readable", format_arg_str(arg_at(args, 1)));
            return true;
        }
        str value = ctrl_read_registry(index);
        if (arg_at(args, 2).to_lower() == "int" && (index == setting::tos_rtp || index == setting::tos_sip))
            value = str(tos_value(value), 0);
        x.write_encoded(value);
    } else {
        return false;
    }
    return true;
}

// Keys, certificates, pictures and the post-processing of the output.
bool block_tag(pnp_expansion& x, const str& name, const std::vector<str>& args)
{
    if (key_tag(x, name, args))
        return true;
    if (name == "post-process-yealink") {
        if (x.active())
            x.output = pnp_drop_repeated_parameters(x.domain, x.output, *x.secrets);
    } else if (name == "certificate") {
        if (!x.active())
            return true;
        const str host = x.prop("host");
        const int groups = args.size() > 1 ? arg_at(args, 1).to_int() : 65536;
        const str der = root_certificate(host);
        if (der.is_empty()) {
            PBX_LOG(fac_prov, 5, "Could not find a root CA for provisioning for %s", format_arg_str(host));
            return true;
        }
        x.write_raw(base64_encode(der, groups > 0 ? groups : 65536));
    } else if (name == "image") {
        if (!x.active())
            return true;
        const str which = arg_at(args, 1);
        const int domain = x.account != 0 && !x.adrbook_row ? domain_of(x) : x.domain;
        const int account = x.adrbook_row ? 0 : x.account;
        str content, date;
        if (which == "own" && account != 0) {
            const int row = tbl_images.find_first_3col(col::images::user, str(account, 0), col::images::category,
                                                       str("picture"), col::images::resolution, str("150x150"));
            content = row != 0 ? tbl_images.get(row, col::images::content)
                               : get_file(str("img/nophoto.png"), date, domain, account);
        } else if (is_safe_path(which)) {
            content = get_file(str("img/") + which, date, domain, account);
        }
        if (!content.is_empty() && arg_at(args, 2) == "base64")
            x.write_raw(base64_encode(content, 65536));
    } else {
        return false;
    }
    return true;
}

// The entry tags of an address-book loop's body, whose current account is
// a row of "adrbook". Outside such a body they write nothing: the
// account's id there is no entry's, and as a row number it could name an
// entry of another account or tenant.
bool adrbook_tag(pnp_expansion& x, const str& name)
{
    const int row = x.adrbook_row ? x.account : 0;
    if (name == "adrbook-first-name" || name == "adrbook-last-name" || name == "adrbook-number") {
        if (x.active() && row != 0)
            x.write_encoded(tbl_adrbook.get(row, name == "adrbook-first-name"  ? col::adrbook::first
                                                 : name == "adrbook-last-name" ? col::adrbook::name
                                                                               : col::adrbook::number));
    } else if (name == "adrbook-name") {
        if (x.active() && row != 0)
            x.write_encoded(get_adrbook_display_name(row));
    } else if (name == "adrbook-speed") {
        // The code as the phone dials it, without the star (or other key)
        // the stored code opens with.
        const str speed = row != 0 ? tbl_adrbook.get(row, col::adrbook::speed) : str();
        if (x.active() && !speed.is_empty())
            x.write_encoded(speed.substr_from(1));
    } else {
        return false;
    }
    return true;
}

} // namespace

bool pnp_value_tag(pnp_expansion& x, const str& name, const std::vector<str>& args, const str& tag_text)
{
    return account_tag(x, name, args) || network_tag(x, name, args, tag_text) || block_tag(x, name, args) ||
           adrbook_tag(x, name);
}
