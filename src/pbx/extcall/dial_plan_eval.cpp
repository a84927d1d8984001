#include "pbx/extcall/dial_plan_eval.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/extcall/trunk_headers.h"
#include "pbx/trunk/co_lines.h"
#include "pbx/number/number_formats.h"
#include "pbx/srvflag/service_flags.h"
#include "net/sip/name_addr.h"
#include "sip/pattern.h"
#include "net/sip/uri.h"

namespace {

namespace e = col::dial_plan_entry;

// Bytes a dialled number may carry into the user part of a request URI as
// they are: letters, digits, "*", "+" and the other unreserved marks.
// Anything else ("@", ";", "?", ":", "#", "%", blanks...) is percent-escaped
// (RFC 3261 19.1.2), so that a number can neither name another host nor add
// parameters or headers to the URI the trunk is given. The subject of the
// regular expressions is built from the escaped number; the URIs of simple
// matches escape the matched number the same way where they are made.
bool stays_in_user(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
    case '*':
    case '+':
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '\'':
    case '(':
    case ')':
        return true;
    default:
        return false;
    }
}

str escape_dialled(const str& number)
{
    static const char hex[] = "0123456789ABCDEF";
    const int n = number.length();
    const unsigned char* p = number.bytes();
    int i = 0;
    while (i < n && stays_in_user(p[i]))
        i++;
    if (i == n)
        return number;
    str out;
    out.reserve(n + 8);
    out.append_bytes(p, i);
    for (; i < n; i++) {
        if (stays_in_user(p[i])) {
            out.append_char(char(p[i]));
            continue;
        }
        out.append_char('%');
        out.append_char(hex[p[i] >> 4]);
        out.append_char(hex[p[i] & 15]);
    }
    return out;
}

void fill_variables(dial_variables& variables, const str& r, const str& c, const str& d, int account)
{
    variables.clear();
    variables['r'] = r;
    variables['c'] = c;
    variables['d'] = d;
    variables['x'] = tbl_users.get(account, col::users::param1);
    variables['y'] = tbl_users.get(account, col::users::param2);
    variables['z'] = tbl_users.get(account, col::users::param3);
}

// The account of type "colines" that stands for the line, 0 when none.
int co_line_account(int line)
{
    if (line <= 0)
        return 0;
    for (int account : tbl_users.find_all(col::users::id, decimal_key(line)))
        if (tbl_users.get(account, col::users::type) == "colines")
            return account;
    return 0;
}

// What one evaluation works on, read once.
struct evaluation {
    int domain = 0;
    str plan_name;
    str domain_name;
    // The escaped number "@" the domain's name: regular expressions see it,
    // simple patterns the number as handed in.
    str subject;
};

// A regular-expression entry: the pattern and the replacement made into a
// rule, applied to the subject without regard to case.
str rule_outcome(const evaluation& ev, const str& pattern, const str& replacement, const dial_variables& variables)
{
    str rule("!");
    rule += pattern;
    rule += '!';
    rule += dial_replacement_to_rule(replacement);
    rule += str("!i");
    PBX_LOG_DOMAIN(fac_trunk, 9, ev.domain, "Dialplan: Evaluating %s against %s", format_arg_str(rule),
                   format_arg_str(ev.subject));
    return pattern_substitute_vars(ev.subject, rule, variables);
}

void log_simple(const evaluation& ev, const str& pattern)
{
    PBX_LOG_DOMAIN(fac_trunk, 9, ev.domain, "Dialplan: Evaluating %s against %s", format_arg_str(pattern),
                   format_arg_str(ev.subject));
}

// The local account a Try Loopback outcome names, 0 when none. Only a
// global number is the same in every domain; any other name (an
// extension's, mostly) is one in many tenants, and looked up among all
// aliases it found whichever tenant's came first, ringing another tenant's
// extension of the caller's own number. Such a name is looked up in the
// domain that the outcome's host names, and in the caller's own domain when
// the host names none or is the exchange itself ("localhost", the host of
// a replacement's \r).
int loopback_account(const sip_uri& uri, const str& global, int caller_domain)
{
    const str host = uri.get_host();
    if (!global.is_empty() && global.at(0) == '+') {
        const int alias = tbl_user_alias.find_first(col::user_alias::name, global);
        if (alias > 0)
            return tbl_user_alias.get(alias, col::user_alias::user).to_int();
        const int host_domain = find_domain(host);
        return host_domain > 0 ? find_account(host_domain, uri.get_user_or_number()) : 0;
    }
    const int named = host.equals_nocase("localhost") ? 0 : find_domain_alias(host);
    return find_account(named > 0 ? named : caller_domain, uri.get_user_or_number());
}

}  // namespace

void fill_dial_variables(dial_variables& variables, int domain, int trunk, int account)
{
    fill_variables(variables, trunk > 0 ? trunk_host(trunk) : str(), str(), get_domain_name(domain), account);
}

bool is_coline_free_on_trunk(int trunk, int co_line)
{
    return tbl_colines.row_exists(co_line) && tbl_colines.get(co_line, col::colines::trunk).to_int() == trunk &&
           tbl_colines.get(co_line, col::colines::leg).is_empty();
}

std::vector<std::pair<int, int>> dial_plan_entries(int dial_plan)
{
    // The rows come in ascending order and the stable sort keeps it.
    std::vector<std::pair<int, int>> entries;
    for (int row : tbl_dial_plan_entry.find_all(e::id, decimal_key(dial_plan)))
        if (tbl_dial_plan_entry.get(row, e::dis) != "true")
            entries.emplace_back(tbl_dial_plan_entry.get(row, e::preference).to_int(), row);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; });
    return entries;
}

bool is_entry_flagged_off(int domain, int entry, int preference)
{
    const str flag = tbl_dial_plan_entry.get(entry, e::sf);
    if (flag.is_empty())
        return false;
    const int flag_account = find_account(domain, flag);
    if (flag_account <= 0 || service_flag_state(flag_account) != "true")
        return false;
    PBX_LOG_DOMAIN(fac_trunk, 7, domain, "Skip rule %d because of service flag %s", format_arg_int(preference),
                   format_arg_str(flag));
    return true;
}

dial_plan_result dial_plan_evaluate(int dial_plan, int domain, int account, const str& number, int co_line,
                                    int& trunk, str& request_uri, int& preference, int start_preference,
                                    bool& loopback, str& co_line_name)
{
    trunk = 0;
    preference = start_preference;
    loopback = false;
    dial_plan_result result;
    result.code = 1;

    if (!tbl_dial_plan.row_exists(dial_plan)) {
        if (account > 0)
            PBX_LOG_DOMAIN(fac_trunk, 5, domain, "No dial plan for user %s available",
                           format_arg_str(get_account_name(account)));
        else
            PBX_LOG_DOMAIN(fac_trunk, 5, domain, "No dial plan available");
        return result;
    }

    evaluation ev;
    ev.domain = domain;
    ev.plan_name = tbl_dial_plan.get(dial_plan, col::dial_plan::name);
    ev.domain_name = get_domain_name(domain);
    ev.subject = escape_dialled(number);
    ev.subject += '@';
    ev.subject += ev.domain_name;

    const std::vector<std::pair<int, int>> entries = dial_plan_entries(dial_plan);

    dial_variables variables;
    for (const auto& [entry_preference, row] : entries) {
        if (entry_preference <= start_preference)
            continue;
        if (is_entry_flagged_off(domain, row, entry_preference))
            continue;
        const str entry_trunk = tbl_dial_plan_entry.get(row, e::trunk);
        const str pattern = tbl_dial_plan_entry.get(row, e::pattern);
        str replacement = tbl_dial_plan_entry.get(row, e::replacement);
        if (replacement.is_empty())
            replacement = str("*");

        bool simple = false;
        str matched;
        dial_pattern_match(domain, pattern, number, simple, matched);
        trunk = entry_trunk.to_int();

        if (entry_trunk == "-") {
            fill_dial_variables(variables, domain, 0, account);
            str outcome;
            if (simple) {
                log_simple(ev, pattern);
                outcome = matched;
            } else {
                outcome = rule_outcome(ev, pattern, replacement, variables);
            }
            if (outcome.is_empty())
                continue;
            PBX_LOG_DOMAIN(fac_trunk, 5, domain, "Dialplan %s: %s is not allowed", format_arg_str(ev.plan_name),
                           format_arg_str(ev.subject));
            trunk = 0;
            result.code = 6;
            result.text = tbl_dial_plan_entry.get(row, e::replacement);
            result.cmc = tbl_dial_plan_entry.get(row, e::cmc);
            return result;
        }

        if (entry_trunk == "+") {
            fill_dial_variables(variables, domain, 0, account);
            str outcome;
            if (simple) {
                log_simple(ev, pattern);
                outcome = dial_replacement_apply(matched, replacement, variables);
            } else {
                outcome = rule_outcome(ev, pattern, replacement, variables);
            }
            if (outcome.is_empty())
                continue;
            PBX_LOG_DOMAIN(fac_trunk, 5, domain, "Dialplan \"%s\": %s goes to extension", format_arg_str(ev.plan_name),
                           format_arg_str(outcome));
            if (is_extension(find_account(domain, outcome))) {
                request_uri = outcome;
                result.code = 5;
                result.cmc = tbl_dial_plan_entry.get(row, e::cmc);
                return result;
            }
            PBX_LOG_DOMAIN(fac_trunk, 5, domain, "Dialplan \"%s\": %s is not an extension in domain %s",
                           format_arg_str(ev.plan_name), format_arg_str(outcome), format_arg_str(ev.domain_name));
            continue;
        }

        if (entry_trunk == "*") {
            fill_variables(variables, str("localhost"), str(), ev.domain_name, account);
            str outcome;
            if (simple) {
                log_simple(ev, pattern);
                outcome = dial_replacement_to_uri(replacement, matched, ev.domain_name, variables);
            } else {
                outcome = rule_outcome(ev, pattern, replacement, variables);
            }
            if (outcome.is_empty())
                continue;
            const sip_uri uri(outcome);
            const str global = to_global_number(domain, uri.get_user_or_number());
            const int local = loopback_account(uri, global, domain);
            if (tbl_users.row_exists(local) && tbl_users.get(local, col::users::disabled) != "true") {
                request_uri = format("sip:%s@%s;user=phone", format_arg_str(escape_dialled(global)),
                                     format_arg_str(get_domain_name(get_account_domain(local))));
                preference = entry_preference;
                loopback = true;
                PBX_LOG_DOMAIN(fac_trunk, 5, domain, "Dialplan \"%s\": Match %s to %s on Try Loopback trunk",
                               format_arg_str(ev.plan_name), format_arg_str(ev.subject), format_arg_str(request_uri));
                result.code = 0;
                result.cmc = tbl_dial_plan_entry.get(row, e::cmc);
                return result;
            }
            PBX_LOG_DOMAIN(fac_trunk, 8, domain,
                           "Dialplan \"%s\": %s not found in the local system for the Try Loopback",
                           format_arg_str(ev.plan_name), format_arg_str(ev.subject));
            continue;
        }

        // A trunk row.
        if (trunk <= 0)
            continue;
        const str trunk_name = tbl_trunks.get(trunk, col::trunks::name);
        if (tbl_trunks.get(trunk, col::trunks::dis) == "true") {
            PBX_LOG_DOMAIN(fac_trunk, 6, domain, "The trunk %s is disabled. Skipping it...",
                           format_arg_str(trunk_name));
            continue;
        }
        if (tbl_trunks.get(trunk, col::trunks::type) == "register" &&
            tbl_trunks.get(trunk, col::trunks::status).to_int() != 200) {
            PBX_LOG_DOMAIN(fac_trunk, 6, domain, "The registration type trunk %s is not registered. Skipping it...",
                           format_arg_str(trunk_name));
            continue;
        }
        if (co_line > 0 && !is_coline_free_on_trunk(trunk, co_line)) {
            const int line_account = co_line_account(co_line);
            if (line_account > 0)
                PBX_LOG_DOMAIN(fac_trunk, 9, domain, "Skipping pattern match because call is restricted to CO-line %s",
                               format_arg_str(get_account_name(line_account)));
            continue;
        }
        const str host = trunk_host(trunk);
        str line_name;
        if (co_line > 0) {
            line_name = get_account_name(co_line_account(co_line));
        } else {
            int line = 0;
            // A trunk whose lines are all taken cannot carry the call: the
            // entry is passed over rather than tried without a line.
            if (!allocate_co_line(trunk, str("i"), line, account, str(), name_addr(), name_addr())) {
                PBX_LOG_DOMAIN(fac_trunk, 7, domain,
                               "Skipping pattern match because CO-line is not available for trunk %s",
                               format_arg_str(trunk_name));
                continue;
            }
            line_name = get_account_name(co_line_account(line));
        }
        co_line_name = line_name;
        fill_variables(variables, host, line_name, ev.domain_name, account);
        str outcome;
        if (simple) {
            log_simple(ev, pattern);
            outcome = dial_replacement_to_uri(replacement, matched, host, variables);
        } else {
            outcome = rule_outcome(ev, pattern, replacement, variables);
        }
        if (outcome.is_empty())
            continue;
        request_uri = outcome;
        preference = entry_preference;
        PBX_LOG_DOMAIN(fac_trunk, 5, domain, "Dialplan \"%s\": Match %s to %s on trunk %s",
                       format_arg_str(ev.plan_name), format_arg_str(ev.subject), format_arg_str(request_uri),
                       format_arg_str(trunk_name));
        result.code = 0;
        result.cmc = tbl_dial_plan_entry.get(row, e::cmc);
        return result;
    }
    return result;
}
