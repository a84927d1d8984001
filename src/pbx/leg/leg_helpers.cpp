#include "pbx/leg/leg_helpers.h"

#include "core/clock.h"
#include "db/schema.h"
#include "db/table.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "core/time_text.h"
#include "db/schema_columns.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/number/number_formats.h"
#include "pbx/leg/ring_accounts.h"
#include "pbx/locale/timezones.h"
#include "server/leg_state.h"
#include "server/media_paths.h"
#include "server/prompt_commands.h"
#include "net/sip/name_addr.h"
#include "system/registry.h"
#include "system/settings_table.h"

#include <set>
#include <vector>

bool is_pcap_value_active(const str& value)
{
    if (value.is_empty())
        return false;
    if (value == "true")
        return true;
    // "<seconds>.<ms> <text>": empty parts count, so a leading blank leaves
    // an empty time.
    int blank = value.find_char(' ');
    if (blank < 0)
        return false;
    double expiry = value.left(blank).to_double();
    return expiry != 0 && expiry * 1000 > double(time_ms::now().value);
}

str normalize_dialed_number(int domain, const str& text)
{
    str kept;
    const int n = text.length();
    for (int i = 0; i < n; i++) {
        const char c = char(text.at(i));
        if (c >= '0' && c <= '9')
            kept += c;
        else if (c == '+' && i == 0)
            kept += c;
        else if (c == '-' || c == '(' || c == ')' || c == ' ' || c == '/' || c == '.')
            continue;
        else
            return text;
    }
    return to_global_number(domain, kept);
}

int get_max_call_duration(int domain)
{
    const int own = tbl_domains.cell(domain, col::domains::max_call_duration).to_int();
    if (own > 0)
        return own;
    return ctrl_registry_cell(setting::max_call_duration).to_int();
}

bool is_trunk_pcap_on(int trunk)
{
    if (trunk <= 0)
        return false;
    const str value = tbl_trunks.get(trunk, col::trunks::pcap);
    if (is_pcap_value_active(value))
        return true;
    // Only an expiry time is cleared; "false" and the like stay as written.
    if (value.find_char(' ') >= 0)
        tbl_trunks.set(trunk, col::trunks::pcap, str(), save::now);
    return false;
}

void get_trunk_credentials(int trunk, dialog_credentials& list)
{
    if (trunk <= 0 || !tbl_trunks.row_exists(trunk))
        return;
    const str& reg_user = tbl_trunks.cell(trunk, col::trunks::reg_user);
    const str& user = reg_user.is_empty() ? tbl_trunks.cell(trunk, col::trunks::reg_account) : reg_user;
    list.emplace_back(user, tbl_trunks.cell(trunk, col::trunks::reg_pass));
}

void send_trunk_credentials(const str& call_id, const str& trunk_text)
{
    if (trunk_text.is_empty() || trunk_text == "0")
        return;
    dialog_credentials list;
    get_trunk_credentials(trunk_text.to_int(), list);
    set_dialog_credentials(call_id, list);
}

void connect_call_ports(const str& port_a, const str& port_b, bool answer)
{
    set_call_moh_file(port_b, str(), str(), 65536, 0);
    set_call_moh_file(port_a, str(), str(), 65536, 0);
    const int leg_a = tbl_legs.find_first(col::legs::id, port_a);
    const int leg_b = tbl_legs.find_first(col::legs::id, port_b);
    if (answer) {
        const str& ok = str_constant<"Ok">();
        set_leg_dialog_state(leg_b, {.port = port_b, .code = 200, .reason = ok});
        set_leg_dialog_state(leg_a, {.port = port_a, .code = 200, .reason = ok, .partner_port = port_b});
    }
    connect_calls(port_b, port_a);
}

str expand_account_variables(const str& templ, int account, const str& party)
{
    str out;
    const int n = templ.length();
    for (int i = 0; i < n; i++) {
        const char c = char(templ.at(i));
        if (c != '$') {
            out += c;
            continue;
        }
        if (i + 1 >= n)
            break;  // a lone "$" at the end names nothing and goes
        const char v = char(templ.at(++i));
        str value;
        switch (v) {
        case '$':
            out += '$';
            continue;
        case 'a':
        case 'A':
            value = account == 0 ? str() : get_account_ani(account);
            break;
        case 'u':
        case 'U':
            value = account == 0 ? str() : get_account_name(account);
            break;
        case '1':
        case '2':
        case '3':
            value = account == 0 ? str() : tbl_users.get(account, str_constant<"param">() + str(v, 1));
            break;
        case 'f':
        case 'F':
            return party.is_empty() ? str() : name_addr(party).get_uri().get_user();
        default:
            continue;
        }
        if (value.is_empty())
            return str();
        out += value;
    }
    return out;
}

str make_pcap_value(const str& text)
{
    const str number = text.trim(str_constant<" ">());
    if (number.is_empty() || !number.is_integer())
        return text;
    time_ms until = time_ms::now();
    until.value += uint64_t(number.to_int64() * 1000);
    return format_seconds_ms(until) + " " + text;
}

namespace {

struct toheader_cache {
    str built_from;
    bool built = false;
    std::set<str> exact;
    std::vector<str> prefixes;
    std::set<str> matching;
    std::set<str> not_matching;
};

toheader_cache& ua_cache()
{
    static toheader_cache cache;
    return cache;
}

// Splits the setting into its patterns: blanks separate, double quotes
// keep blanks, a backslash takes the next byte as it is.
std::vector<str> toheader_patterns(const str& setting)
{
    std::vector<str> patterns;
    str current;
    bool quoted = false, any = false;
    const int n = setting.length();
    for (int i = 0; i < n; i++) {
        const char c = char(setting.at(i));
        if (c == '\\' && i + 1 < n) {
            current += char(setting.at(++i));
            any = true;
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                patterns.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        patterns.push_back(current);
    return patterns;
}

void remember(std::set<str>& cache, const str& user_agent)
{
    if (int(cache.size()) >= toheader_ua_cache_limit)
        cache.clear();
    cache.insert(user_agent);
}

}  // namespace

bool is_toheader_ua(int domain, const str& user_agent)
{
    toheader_cache& cache = ua_cache();
    const str setting = ctrl_read_registry(setting::toheader_ua);
    if (!cache.built || cache.built_from != setting) {
        cache = toheader_cache();
        for (const str& pattern : toheader_patterns(setting)) {
            if (pattern.length() > 0 && pattern.at(pattern.length() - 1) == '*')
                cache.prefixes.push_back(pattern.left(pattern.length() - 1));
            else
                cache.exact.insert(pattern);
        }
        cache.built_from = setting;
        cache.built = true;
    }
    if (cache.exact.count(user_agent) || cache.matching.count(user_agent))
        return true;
    if (cache.not_matching.count(user_agent))
        return false;
    for (const str& prefix : cache.prefixes) {
        if (user_agent.left(prefix.length()) == prefix) {
            remember(cache.matching, user_agent);
            PBX_LOG_DOMAIN(fac_sip, 8, domain, "Changing To-header for %s", format_arg_str(user_agent));
            return true;
        }
    }
    remember(cache.not_matching, user_agent);
    return false;
}

bool is_app_user_agent(const str& user_agent)
{
    if (user_agent.left(11) != "TarvuPhone/")
        return false;
    const str platform = user_agent.word(1, str_constant<" ">());
    return platform.left(4) == "iOS/" || platform.left(8) == "Android/";
}

str list_dial_plan_users(int dial_plan)
{
    const str plan(dial_plan, 0);
    for (int d = tbl_domains.first(); d > 0; d = tbl_domains.next(d))
        if (tbl_domains.get(d, col::domains::default_dialplan) == plan)
            return str_constant<"domain ">() + get_domain_name(d);
    for (int d = tbl_domains.first(); d > 0; d = tbl_domains.next(d))
        if (tbl_domains.get(d, col::domains::roomdp0) == plan || tbl_domains.get(d, col::domains::roomdp1) == plan)
            return str_constant<"rooms ">() + get_domain_name(d);
    const auto address = [](int account) {
        return get_account_name(account) + "@" + get_domain_name(get_account_domain(account));
    };
    for (int u = tbl_users.first(); u > 0; u = tbl_users.next(u))
        if (get_account_setting(u, "dial_plan") == plan)
            return str_constant<"user ">() + address(u);
    for (int u = tbl_users.first(); u > 0; u = tbl_users.next(u))
        if (is_acd(u) && get_account_setting(u, "callback_dialplan") == plan)
            return str_constant<"acd ">() + address(u);
    for (int t = tbl_trunks.first(); t > 0; t = tbl_trunks.next(t))
        if (tbl_trunks.get(t, col::trunks::dialplan) == plan)
            return str_constant<"trunk ">() + tbl_trunks.get(t, col::trunks::name);
    return str();
}

resultset ring_accounts(const contact_lists& contacts, int call, int calling_leg, const name_addr& from,
                        const name_addr& to, int account, bool secure, bool keep_identity)
{
    return ring_accounts_with_pai(contacts, call, calling_leg, from, to, str(), account, secure, keep_identity);
}

void default_local_time(str& text, const str& zone)
{
    if (text.is_empty())
        text = format_local_time(time_ms::now().value / 1000, zone);
}
