// Call limits, the redirect limit, night service and spam screening.
//
// Every count is taken from the tables at the moment of the check: there is
// no counter to drift from the rows, so a call whose row is gone can never
// keep a limit occupied.
#include "pbx/call/call_limits.h"

#include <vector>

#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/extcall/trunk_limits.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/srvflag/service_flags.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

// A limit text is a decimal count; "" is no limit. A limit that is not a
// number reads as 0 (refuses everything), as the integer comparison of any
// other text would.
bool exceeds(int64_t count, const str& limit)
{
    return count > int64_t(limit.to_int());
}

// Splits on single blanks keeping empty entries, so that positions of two
// parallel lists stay paired even when one entry is left blank.
std::vector<str> split_positions(const str& list)
{
    std::vector<str> out;
    int start = 0;
    const int n = list.length();
    for (int i = 0; i <= n; i++) {
        if (i == n || list.at(i) == ' ') {
            out.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

}  // namespace

bool check_call_limits(int domain, int new_calls, bool from_trunk)
{
    const str system_limit = ctrl_read_registry(setting::max_calls);
    if (!system_limit.is_empty()) {
        const int rows = tbl_cobjs.row_count();
        if (exceeds(int64_t(rows) + new_calls, system_limit)) {
            PBX_LOG_DOMAIN(fac_general, 7, domain,
                           "System has already %d calls, rejecting additional %d calls because of maximum %s",
                           format_arg_int(rows), format_arg_int(new_calls), format_arg_str(system_limit));
            return false;
        }
    }
    const str domain_text(domain, 0);
    const str domain_limit = tbl_domains.get(domain, col::domains::max_calls);
    if (!domain_limit.is_empty()) {
        const int calls = tbl_cobjs.count(col::cobjs::domain, domain_text);
        if (exceeds(int64_t(calls) + new_calls, domain_limit)) {
            PBX_LOG_DOMAIN(fac_general, 7, domain,
                           "Domain %s has already %d calls, rejecting additional %d calls because of maximum %s",
                           format_arg_str(get_domain_name(domain)), format_arg_int(calls), format_arg_int(new_calls),
                           format_arg_str(domain_limit));
            return false;
        }
    }
    if (!from_trunk)
        return true;
    const str trunk_limit = tbl_domains.get(domain, col::domains::max_trunk_calls);
    if (trunk_limit.is_empty())
        return true;
    // Trunk legs, not calls: a call bridged between two trunks holds two.
    int total = 0, inbound = 0, outbound = 0;
    count_trunk_calls(domain, total, inbound, outbound);
    notify_trunk_call_threshold(domain, total + new_calls, inbound, outbound);
    if (exceeds(int64_t(total) + new_calls, trunk_limit)) {
        PBX_LOG_DOMAIN(fac_general, 7, domain,
                       "Domain %s has already %d trunk calls, rejecting additional call because of maximum %s",
                       format_arg_str(get_domain_name(domain)), format_arg_int(total), format_arg_str(trunk_limit));
        return false;
    }
    return true;
}

bool check_redirect_limit(int call)
{
    const int max_loop = ctrl_registry_cell(setting::max_loop).to_int();
    const int loop = tbl_cobjs.cell(call, col::cobjs::loop).to_int();
    if (max_loop < loop) {
        PBX_LOG_DOMAIN(fac_app, 5, tbl_cobjs.cell(call, col::cobjs::domain).to_int(),
                       "Too many redirections, configured %d, current %d", format_arg_int(max_loop),
                       format_arg_int(loop));
        return true;
    }
    tbl_cobjs.set(call, col::cobjs::loop, str(loop + 1, 0), save::later);
    return false;
}

str night_mode_destination(int domain, const str& conditions, const str& destinations)
{
    const std::vector<str> flags = split_positions(conditions);
    const std::vector<str> targets = split_positions(destinations);
    const size_t positions = flags.size() < targets.size() ? flags.size() : targets.size();
    for (size_t i = 0; i < positions; i++) {
        const str condition = flags[i].to_lower();
        const str destination = normalize_dialed_number(domain, targets[i]);
        if (condition.is_empty() || destination.is_empty())
            continue;
        if (condition == "#t") {
            PBX_LOG_DOMAIN(fac_app, 7, domain, "Night mode: Redirect all calls to %s", format_arg_str(destination));
            return destination;
        }
        if (condition.left(2) == "#n") {
            // The account is named as written, not in lower case.
            const int flag = find_account(domain, flags[i].substr_from(2));
            if (is_srvflag(flag) && service_flag_state(flag) != "true") {
                PBX_LOG_DOMAIN(fac_app, 7, domain, "Night mode: Goto night service %s", format_arg_str(destination));
                return destination;
            }
            continue;
        }
        const int flag = find_account(domain, flags[i]);
        if (!is_srvflag(flag)) {
            PBX_LOG_DOMAIN(fac_app, 3, domain, "Night mode: Account %s is not a Service Flag",
                           format_arg_str(condition));
            continue;
        }
        if (service_flag_state(flag) == "true") {
            PBX_LOG_DOMAIN(fac_app, 7, domain, "Night mode: Goto night service %s", format_arg_str(destination));
            return destination;
        }
    }
    return str();
}

bool is_spam_call(int call, int account, int domain)
{
    str score = tbl_cobjs.get(call, col::cobjs::score);
    if (score == "black")
        return true;
    if (score == "white" || score == "adrbook")
        return false;
    str note;
    if (score == "anonymous") {
        score.clear();
        if (account > 0)
            score = tbl_users.get(account, col::users::anonymous_spam_score);
        if (!score.is_empty()) {
            note = " (from user setting for anonymous)";
        } else if (!(score = tbl_domains.get(domain, col::domains::anonymous_spam_score)).is_empty()) {
            note = " (from domain setting for anonymous)";
        } else if (!(score = ctrl_read_registry(setting::anonymous_spam_score)).is_empty()) {
            note = " (from system setting for anonymous)";
        } else {
            score = "50";
            note = " (from default setting for anonymous)";
        }
    }
    str threshold;
    const char* source = "user";
    if (account > 0)
        threshold = tbl_users.get(account, col::users::spam_threshold);
    if (threshold.is_empty()) {
        source = "domain";
        threshold = tbl_domains.get(domain, col::domains::spam_threshold);
    }
    if (threshold.is_empty()) {
        source = "system";
        threshold = ctrl_read_registry(setting::spam_threshold);
    }
    if (threshold.is_empty()) {
        source = "default";
        threshold = "75";
    }
    // A score that is no number counts as 0.
    if (int64_t(score.to_int()) < int64_t(threshold.to_int()))
        return false;
    PBX_LOG_DOMAIN(fac_trunk, 5, domain, "Call %d: Considered SPAM because score %s%s is higher than %s threshold %s",
                   format_arg_int(call), format_arg_str(score), format_arg_str(note), format_arg_cstr(source),
                   format_arg_str(threshold));
    return true;
}
