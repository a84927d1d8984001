#include "pbx/caller/caller_id_selection.h"

#include "core/log.h"
#include "core/random.h"
#include "core/text_util.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "pbx/srvflag/service_flags.h"
#include "net/sip/name_addr.h"
#include "system/dial_pattern.h"

const char* const builtin_regular_rules_trunk =
    "fax:ext-fani fax:dom-fani acd-ani ext-ani trunk-prefix dom-ani trunk-ani from";
const char* const builtin_regular_rules = "fax:ext-fani fax:dom-fani acd-ani ext-ani trunk-prefix dom-ani trunk-ani";
const char* const builtin_emergency_rules = "ext-eani dom-eani ext-epid";

namespace {

// What one selection looks at; filled once per call of select_caller_id.
struct selection {
    int domain = 0;
    int account = 0;
    int trunk = 0;
    int call = 0;
    bool withhold = false;
    str destination;
    str rules;
    str account_name;
    // The call's primary leg: its trunk and extension ids as text.
    str leg_trunk;
    str leg_ext;
};

// What a placeholder gave. found: the search ends with this number (which
// may be empty for the placeholders that always end it).
struct source_result {
    bool found = false;
    str number;
    str display;
};

// Byte-wise, unsigned, a proper prefix first.
int compare_text(const str& a, const str& b)
{
    const int n = a.length() < b.length() ? a.length() : b.length();
    for (int i = 0; i < n; i++)
        if (a.at(i) != b.at(i))
            return a.at(i) < b.at(i) ? -1 : 1;
    return a.length() == b.length() ? 0 : (a.length() < b.length() ? -1 : 1);
}

str user_number(int domain, const str& address, str& display)
{
    const name_addr party(address);
    display = party.get_display_name();
    return to_global_number(domain, party.get_uri().get_user_or_number());
}

str alias_number(int account)
{
    if (account <= 0)
        return str();
    // Rows in ascending order: the oldest "+" alias is the account's number.
    for (int row : tbl_user_alias.find_all(col::user_alias::user, decimal_key(account))) {
        const str name = tbl_user_alias.get(row, col::user_alias::name);
        if (name.at(0) == '+')
            return name;
    }
    return str();
}

void log_user_placeholder(const selection& s, const str& placeholder, const str& number)
{
    PBX_LOG_DOMAIN(fac_trunk, 9, s.domain, "Placeholder %s for user %s is %s", format_arg_str(placeholder),
                   format_arg_str(s.account_name), format_arg_str(number));
}

void log_placeholder(const selection& s, const str& placeholder, const str& number)
{
    PBX_LOG_DOMAIN(fac_trunk, 9, s.domain, "Placeholder %s is %s", format_arg_str(placeholder),
                   format_arg_str(number));
}

source_result found_if_number(const str& number, const str& display)
{
    source_result r;
    r.found = !number.is_empty();
    r.number = number;
    r.display = display;
    return r;
}

// The source of a placeholder. logs: false while a "var=" condition reads
// the number (no placeholder lines then). Texts that are no keyword are
// literal numbers.
source_result evaluate_source(const selection& s, const str& placeholder, bool logs)
{
    const int domain = s.domain;
    const int account = s.account;
    if (placeholder == "from" || placeholder == "orig-from") {
        str display;
        const str number = user_number(
            domain, tbl_cobjs.get(s.call, placeholder == "from" ? col::cobjs::from : col::cobjs::ofrom), display);
        if (logs)
            log_placeholder(s, placeholder, number);
        return found_if_number(number, display);
    }
    if (placeholder == "ext-ani" || placeholder == "ext-fani" || placeholder == "ext-eani") {
        if (account <= 0)
            return source_result();
        str list;
        str display = format_display_name(account);
        if (placeholder == "ext-ani") {
            list = tbl_users.get(account, col::users::ani);
        } else if (placeholder == "ext-fani") {
            list = tbl_users.get(account, col::users::fani);
            const str fax_name = get_account_setting(account, "faxname");
            if (!fax_name.is_empty())
                display = fax_name;
        } else {
            list = get_account_setting(account, "eani");
        }
        const str number = choose_ani_from_list(domain, s.trunk, list, s.destination);
        if (logs)
            log_user_placeholder(s, placeholder, number);
        return found_if_number(number, display);
    }
    if (placeholder == "orig-ani" || placeholder == "orig-fani" || placeholder == "orig-eani") {
        const int extension = s.leg_ext.to_int();
        if (!s.leg_ext.is_digits() || extension <= 0 || !is_extension(extension))
            return source_result();
        const str list = placeholder == "orig-ani"    ? tbl_users.get(extension, col::users::ani)
                         : placeholder == "orig-fani" ? tbl_users.get(extension, col::users::fani)
                                                      : get_account_setting(extension, "eani");
        const str number = choose_ani_from_list(domain, s.trunk, list, s.destination);
        if (logs)
            log_placeholder(s, placeholder, number);
        return found_if_number(number, format_display_name(extension));
    }
    if (placeholder == "acd-ani") {
        if (account <= 0 || !is_extension(account) || account_setting_view(account, "use_acd_dp") != "true")
            return source_result();
        const str acd_text = tbl_users.get(account, col::users::acdani);
        const int acd = acd_text.is_digits() ? acd_text.to_int() : 0;
        if (acd <= 0 || !is_acd(acd) || get_account_domain(acd) != domain)
            return source_result();
        const str number = choose_ani_from_list(domain, s.trunk, tbl_users.get(acd, col::users::ani), s.destination);
        if (logs)
            log_user_placeholder(s, placeholder, number);
        return found_if_number(number, format_display_name(acd));
    }
    if (placeholder == "ext-epid") {
        if (s.trunk <= 0 || account <= 0 || tbl_trunks.get(s.trunk, col::trunks::use_epid) != "true")
            return source_result();
        str epid = tbl_users.get(account, col::users::epid);
        if (epid.is_empty()) {
            epid = new_epid();
            tbl_users.set(account, col::users::epid, epid, save::now_and_notify);
            PBX_LOG_DOMAIN(fac_trunk, 5, domain, "Generated EPID %s for user %s", format_arg_str(epid),
                           format_arg_str(s.account_name));
        }
        source_result r;
        r.found = true;
        r.number = normalize_dialed_number(domain, epid);
        r.display = format_display_name(account);
        return r;
    }
    if (placeholder == "ext-number") {
        const str number = alias_number(account);
        return found_if_number(number, account > 0 ? format_display_name(account) : str());
    }
    if (placeholder == "ext-alias") {
        source_result r;
        r.found = true;
        r.number = s.account_name;
        r.display = account > 0 ? format_display_name(account) : str();
        return r;
    }
    if (placeholder == "dom-ani" || placeholder == "dom-fani" || placeholder == "dom-eani") {
        str display = tbl_domains.get(domain, col::domains::display);
        str list;
        if (placeholder == "dom-ani") {
            list = tbl_domains.get(domain, col::domains::ani);
        } else if (placeholder == "dom-fani") {
            list = tbl_domains.get(domain, col::domains::fani);
            const str fax_name = tbl_domains.get(domain, col::domains::faxname);
            if (!fax_name.is_empty())
                display = fax_name;
        } else {
            list = tbl_domains.get(domain, col::domains::e911_ani);
        }
        const str number = choose_ani_from_list(domain, s.trunk, list, s.destination);
        if (logs)
            log_placeholder(s, placeholder, number);
        return found_if_number(number, display);
    }
    if (placeholder == "trunk-ani") {
        if (s.trunk <= 0)
            return source_result();
        const str number = normalize_dialed_number(domain, tbl_trunks.get(s.trunk, col::trunks::remote_party));
        if (logs)
            log_placeholder(s, placeholder, number);
        return found_if_number(number, tbl_trunks.get(s.trunk, col::trunks::reg_display));
    }
    if (placeholder == "trunk-prefix") {
        const str prefix = s.trunk > 0 ? tbl_trunks.get(s.trunk, col::trunks::prefix) : str();
        if (prefix.is_empty() || s.account_name.is_empty())
            return source_result();
        const str number = normalize_dialed_number(domain, prefix + s.account_name);
        if (logs)
            log_placeholder(s, placeholder, number);
        return found_if_number(number, format_display_name(account));
    }
    const str number = normalize_dialed_number(domain, placeholder);
    if (logs)
        log_placeholder(s, placeholder, number);
    return found_if_number(number, str());
}

bool is_variable_name(const str& name)
{
    static const char* const names[] = {"from",    "ext-ani", "ext-fani", "ext-eani", "ext-number",   "ext-alias",
                                        "dom-ani", "dom-fani", "dom-eani", "acd-ani", "trunk-ani", "trunk-prefix"};
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

bool keyword_holds(const selection& s, const str& condition, bool& known)
{
    known = true;
    const str call_flag = tbl_cobjs.get(s.call, col::cobjs::flag);
    const str call_type = tbl_cobjs.get(s.call, col::cobjs::type);
    if (condition == "from-trunk")
        return !s.leg_trunk.is_empty();
    if (condition == "from-cell")
        return !s.leg_trunk.is_empty() && !s.leg_ext.is_empty();
    if (condition == "from-teams") {
        if (s.leg_ext.is_empty() || s.leg_trunk.is_empty() || !s.leg_trunk.is_digits())
            return false;
        const int trunk = s.leg_trunk.to_int();
        return trunk > 0 && tbl_trunks.get(trunk, col::trunks::teams) == "true";
    }
    if (condition == "from-ext")
        return !s.leg_ext.is_empty();
    if (condition == "clip")
        return s.withhold;
    if (condition == "fax")
        return call_flag == "fax";
    if (condition == "disa")
        return call_flag == "disa";
    if (condition == "hunt")
        return call_type == "hunt";
    if (condition == "acd")
        return call_type == "acd";
    known = false;
    return false;
}

// Whether the condition (lower case, without "!") holds; value is the
// rule value that "var=" sets and the comparisons read.
bool condition_holds(const selection& s, const str& condition, str& value)
{
    bool known = false;
    const bool keyword = keyword_holds(s, condition, known);
    if (known) {
        if (keyword)
            PBX_LOG_DOMAIN(fac_trunk, 8, s.domain, "Match condition %s", format_arg_str(condition));
        return keyword;
    }
    if (condition.left(4) == "var=") {
        const str name = condition.substr_from(4);
        value = str();
        if (is_variable_name(name))
            value = evaluate_source(s, name, false).number;
        else
            PBX_LOG_DOMAIN(fac_trunk, 3, s.domain, "Unknown variable %s in %s", format_arg_str(name),
                           format_arg_str(s.rules));
        return true;
    }
    if (condition.left(7) == "length=") {
        const str n = condition.substr_from(7);
        return n.is_integer() && int64_t(value.length()) == n.to_int64();
    }
    static const char* const comparisons[] = {"ge=", "le=", "gt=", "lt=", "eq="};
    for (const char* op : comparisons) {
        if (condition.left(3) != op)
            continue;
        const int c = compare_text(value, condition.substr_from(3));
        const str name(op);
        if (name == "ge=")
            return c >= 0;
        if (name == "le=")
            return c <= 0;
        if (name == "gt=")
            return c > 0;
        if (name == "lt=")
            return c < 0;
        return c == 0;
    }
    if (!match_dial_pattern(s.account_name, condition))
        return false;
    if (s.account > 0 && is_srvflag(s.account)) {
        if (service_flag_state(s.account) != "true")
            return false;
        PBX_LOG_DOMAIN(fac_trunk, 8, s.domain, "Match service flag %s", format_arg_str(s.account_name));
    }
    return true;
}

bool run_rules(const selection& s, str& number, str& display)
{
    for (const str& rule : str_split(s.rules, ' ')) {
        PBX_LOG_DOMAIN(fac_trunk, 8, s.domain, "Processing rule %s", format_arg_str(rule));
        const str_vector fields = str_split(rule, ':');
        bool matching = true;
        str value;
        for (size_t i = 0; i + 1 < fields.size() && matching; i++) {
            const bool negated = fields[i].at(0) == '!';
            const str condition = (negated ? fields[i].substr_from(1) : fields[i]).to_lower();
            const bool holds = condition_holds(s, condition, value);
            // "!" does not turn a "var=" into a failing condition.
            matching = negated && condition.left(4) != "var=" ? !holds : holds;
        }
        if (!matching)
            continue;
        const source_result r = evaluate_source(s, fields.back(), true);
        if (!r.found)
            continue;
        number = r.number;
        display = r.display;
        PBX_LOG_DOMAIN(fac_trunk, 8, s.domain, "Using %s %s", format_arg_str(number), format_arg_str(display));
        return true;
    }
    return false;
}

}  // namespace

bool select_caller_id(int domain, int account, int trunk, int call, bool emergency, bool withhold,
                      const str& destination, str& number, str& display)
{
    selection s;
    s.domain = domain;
    s.account = account;
    s.trunk = trunk;
    s.call = call;
    s.withhold = withhold;
    s.destination = destination;
    s.account_name = account > 0 ? get_account_name(account) : str();
    if (trunk > 0)
        s.rules = tbl_trunks.get(trunk, emergency ? col::trunks::ani_emergency : col::trunks::ani_regular);
    if (s.rules.is_empty())
        s.rules = str(emergency ? builtin_emergency_rules
                                : (trunk > 0 ? builtin_regular_rules_trunk : builtin_regular_rules));
    if (call > 0) {
        const str leg_text = tbl_cobjs.get(call, col::cobjs::leg);
        const int leg = leg_text.is_digits() ? leg_text.to_int() : 0;
        if (leg > 0) {
            s.leg_trunk = tbl_legs.get(leg, col::legs::trunk);
            s.leg_ext = tbl_legs.get(leg, col::legs::ext);
        }
    }
    PBX_LOG_DOMAIN(fac_trunk, 8, domain, "Using rule set \"%s\" for user %s", format_arg_str(s.rules),
                   format_arg_str(s.account_name));
    if (run_rules(s, number, display))
        return true;
    if (!emergency)
        return false;
    PBX_LOG_DOMAIN(fac_trunk, 4, domain, "No ANI found for emergency call, trying regular ANI");
    return select_caller_id(domain, account, trunk, call, false, withhold, destination, number, display);
}

str choose_ani_from_list(int domain, int trunk, const str& list, const str& destination)
{
    const str trunk_name = trunk > 0 ? tbl_trunks.get(trunk, col::trunks::name).to_lower() : str();
    for (const str& item : str_split(list, ' ')) {
        if (item.is_empty())
            continue;
        const str_vector fields = str_split(item, ':');
        str candidate;
        if (fields.size() == 1) {
            candidate = fields[0];
        } else if (fields.size() == 2 && fields[0].at(0) == '+') {
            if (destination.is_empty())
                continue;
            const str global = to_global_number(domain, destination);
            if (global.left(fields[0].length()) != fields[0])
                continue;
            candidate = fields[1];
        } else if (fields.size() == 2) {
            if (fields[0].to_lower() != trunk_name)
                continue;
            candidate = fields[1];
        } else {
            continue;
        }
        const str number = normalize_dialed_number(domain, candidate);
        if (!number.is_empty())
            return number;
    }
    return str();
}

str new_epid()
{
    for (;;) {
        str epid;
        for (int i = 0; i < 10; i++)
            epid.append_char(char('0' + random_below(10)));
        if (tbl_users.find_first(col::users::epid, epid) == 0)
            return epid;
    }
}
