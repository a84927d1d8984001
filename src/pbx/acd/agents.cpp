// Agent membership and login: agent lists, the login cache, login and
// logout with their rules, the login records, the logout of agents who let
// a call ring, and the start-up migration of old agent columns.
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_log.h"
#include "pbx/acd/agent_login_records.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_records.h"
#include "pbx/starcode/star_code_lamps.h"
#include "system/dial_pattern.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

int acd_row_of(int acd)
{
    return decimal_of(tbl_users.get(acd, col::users::id));
}

// Every enabled extension of the domain, ascending.
resultset domain_extensions(int domain)
{
    return find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type, str("extensions"));
}

resultset domain_acds(int domain)
{
    return find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type, str("acds"));
}

std::vector<str> nonempty_words(const str& text)
{
    std::vector<str> words;
    for (const str& item : acd_split_blanks(text))
        if (!item.is_empty())
            words.push_back(item);
    return words;
}

str join_words(const std::vector<str>& words)
{
    str joined;
    for (const str& word : words) {
        if (!joined.is_empty())
            joined.append_char(' ');
        joined.append(word);
    }
    return joined;
}

// The queue's lists in the order membership is asked: all_agents, then the
// pools whose condition is set.
std::vector<str> member_lists(int acd)
{
    const int row = acd_row_of(acd);
    std::vector<str> lists{tbl_acds.get(row, col::acds::all_agents)};
    for (int n = 1; n <= 5; n++)
        if (!tbl_acds.get(row, acd_rule(n).cond).is_empty())
            lists.push_back(tbl_acds.get(row, acd_rule(n).pool));
    return lists;
}

bool matches_any_pattern(const str& name, const str& patterns)
{
    for (const str& pattern : nonempty_words(patterns))
        if (match_dial_pattern(name, pattern))
            return true;
    return false;
}

void set_agent_lamps(int agent, int acd, bool toggle_on, bool acd_on)
{
    const int domain = get_account_domain(agent);
    const str code = tbl_domains.get(domain, col::domains::code_agent_toggle);
    if (code.is_empty())
        return;
    set_star_code_dialog_state(agent, code, toggle_on);
    set_star_code_dialog_state(agent, format("%s%d:", format_arg_str(code), format_arg_int(acd)), acd_on);
}

void append_agent(int acd, int agent)
{
    const int row = acd_row_of(acd);
    str list = tbl_acds.get(row, col::acds::all_agents);
    if (!list.is_empty())
        list.append_char(' ');
    list.append(get_account_name(agent));
    tbl_acds.set(row, col::acds::all_agents, list, save::now_and_notify);
}

resultset resolve_uncached(int domain, const str& text)
{
    resultset result;
    bool patterns = false;
    const std::vector<str> items = acd_split_blanks(text);
    for (const str& item : items) {
        if (item.is_empty())
            continue;
        if (item == "*")
            return domain_extensions(domain);
        const int account = find_account(domain, item);
        if (account > 0 && is_extension(account))
            result.insert(account);
        else
            patterns = true;
    }
    if (!patterns)
        return result;
    for (const int extension : domain_extensions(domain)) {
        const str name = get_account_name(extension);
        for (const str& item : items)
            if (!item.is_empty() && match_dial_pattern(name, item)) {
                result.insert(extension);
                break;
            }
    }
    return result;
}

}  // namespace

// The login cache of an agent asks every list of every queue of its domain:
// with lists of hundreds of names, looking each name up every time would
// cost more than the call the question is asked for.
resultset acd_resolve_agent_list(int domain, const str& text)
{
    acd_resolved_lists& memo = acd_containers().resolved_lists;
    if (memo.users_generation != tbl_users.generation() || memo.aliases_generation != tbl_user_alias.generation() ||
        memo.lists.size() >= 256) {
        memo.lists.clear();
        memo.users_generation = tbl_users.generation();
        memo.aliases_generation = tbl_user_alias.generation();
    }
    const std::pair<int, str> key(domain, text);
    const auto found = memo.lists.find(key);
    if (found != memo.lists.end())
        return found->second;
    const resultset result = resolve_uncached(domain, text);
    memo.lists.emplace(key, result);
    return result;
}

resultset acd_all_agents(int domain, int acd)
{
    resultset agents;
    for (const str& list : member_lists(acd))
        agents.merge(acd_resolve_agent_list(domain, list));
    return agents;
}

bool acd_is_agent(int account, int acd)
{
    const int domain = get_account_domain(acd);
    for (const str& list : member_lists(acd))
        if (acd_resolve_agent_list(domain, list).contains(account))
            return true;
    return false;
}

void acd_build_login_cache(int agent)
{
    std::set<str> logged_out;
    for (const str& item : nonempty_words(get_account_setting(agent, col::extensions::loggedout)))
        logged_out.insert(item);
    auto& cache = acd_containers().user_logged_into;
    cache.erase(agent);
    resultset acds;
    for (const int acd : domain_acds(get_account_domain(agent)))
        if (!logged_out.count(str(acd, 0)) && acd_is_agent(agent, acd))
            acds.insert(acd);
    if (!acds.is_empty())
        cache[agent] = acds;
}

resultset acd_agent_logged_in_acds(int agent)
{
    auto& cache = acd_containers().user_logged_into;
    auto found = cache.find(agent);
    if (found == cache.end()) {
        acd_build_login_cache(agent);
        found = cache.find(agent);
        if (found == cache.end())
            return resultset();
    }
    return found->second;
}

bool acd_agent_logged_in_any(int agent)
{
    return !acd_agent_logged_in_acds(agent).is_empty();
}

bool acd_agent_logged_in(int agent, int account)
{
    if (!is_acd(account))
        return acd_agent_logged_in_any(agent);
    return acd_agent_logged_in_acds(agent).contains(account);
}

bool acd_agent_login(int agent, int acd, bool check)
{
    const int domain = get_account_domain(agent);
    const str agent_name = get_account_name(agent);
    const str acd_name = get_account_name(acd);
    if (check) {
        bool by_jump = false;
        if (!acd_all_agents(domain, acd).contains(agent)) {
            if (!matches_any_pattern(agent_name, tbl_acds.get(acd_row_of(acd), col::acds::jump))) {
                PBX_LOG_DOMAIN(fac_app, 8, domain, "Agent %s is not part of jump in-out setting of %s",
                               format_arg_str(agent_name), format_arg_str(acd_name));
                return false;
            }
            by_jump = true;
        }
        if (acd_agent_logged_in(agent, acd))
            return true;
        const str limit_text = get_account_setting(agent, col::extensions::num_acds);
        if (!limit_text.is_empty()) {
            const int64_t limit = limit_text.to_int64();
            int64_t count = 0;
            for (const int other : domain_acds(domain))
                if (acd_agent_logged_in(agent, other))
                    count++;
            if (count >= limit) {
                PBX_LOG_DOMAIN(fac_app, 5, domain,
                               "Agent %s is allowed to login to only %d ACD but is already logged into %d ACD",
                               format_arg_str(agent_name), format_arg_int64(limit), format_arg_int64(count));
                return false;
            }
        }
        if (by_jump && !acd_is_agent(agent, acd)) {
            append_agent(acd, agent);
            PBX_LOG_DOMAIN(fac_app, 8, domain, "Adding agent %s to %s", format_arg_str(agent_name),
                           format_arg_str(acd_name));
        }
    } else if (!acd_is_agent(agent, acd)) {
        append_agent(acd, agent);
    }
    acd_clear_cache(domain);
    std::vector<str> kept;
    for (const str& item : nonempty_words(get_account_setting(agent, col::extensions::loggedout)))
        if (item != str(acd, 0) && !acd_agent_logged_in(agent, decimal_of(item)))
            kept.push_back(item);
    set_account_setting(agent, col::extensions::loggedout, join_words(kept));
    tbl_users.set(agent, col::users::acdani, str(acd, 0), save::now_and_notify);
    acd_record_login(agent, acd, str("login"), true);
    PBX_LOG_DOMAIN(fac_app, 8, domain, "Agent %s logged into ACD %s", format_arg_str(get_account_name_addr(agent)),
                   format_arg_str(get_account_name_addr(acd)));
    set_agent_lamps(agent, acd, true, true);
    PBX_LOG_DOMAIN(fac_app, 5, domain, "Agent %s logged into %s", format_arg_str(agent_name),
                   format_arg_str(acd_name));
    return true;
}

bool acd_agent_logout(int agent, int acd, bool minimum)
{
    const int domain = get_account_domain(agent);
    const resultset members = acd_all_agents(domain, acd);
    if (!members.contains(agent))
        return false;
    const bool names_acd = tbl_users.get(agent, col::users::acdani) == str(acd, 0);
    if (!acd_agent_logged_in(agent, acd)) {
        if (names_acd)
            tbl_users.set(agent, col::users::acdani, str(), save::now_and_notify);
        return true;
    }
    const str minstaff = tbl_acds.get(acd_row_of(acd), col::acds::minstaff);
    if (minimum && !minstaff.is_empty()) {
        int64_t others = 0;
        for (const int member : members)
            if (member != agent && acd_agent_logged_in(member, acd))
                others++;
        if (others < minstaff.to_int64()) {
            PBX_LOG_DOMAIN(fac_app, 6, domain,
                           "Agent %s attempted to to log out from %s, but the minimum number of %d agents in the "
                           "queue does not allow that",
                           format_arg_str(get_account_name(agent)), format_arg_str(get_account_name(acd)),
                           format_arg_int64(minstaff.to_int64()));
            return false;
        }
    }
    acd_clear_cache(domain);
    str list = get_account_setting(agent, col::extensions::loggedout);
    if (!list.is_empty())
        list.append_char(' ');
    list.append(str(acd, 0));
    set_account_setting(agent, col::extensions::loggedout, list);
    if (names_acd)
        tbl_users.set(agent, col::users::acdani, str(), save::now_and_notify);
    acd_record_login(agent, acd, str("login"), false);
    PBX_LOG_DOMAIN(fac_app, 8, domain, "Agent %s logged out from ACD %s",
                   format_arg_str(get_account_name_addr(agent)), format_arg_str(get_account_name_addr(acd)));
    set_agent_lamps(agent, acd, acd_agent_logged_in_any(agent), false);
    return true;
}

bool acd_agent_login_all(int agent)
{
    const int domain = get_account_domain(agent);
    acd_clear_cache(domain);
    bool all = true;
    for (const int acd : domain_acds(domain))
        if (acd_is_agent(agent, acd) && !acd_agent_logged_in(agent, acd) && !acd_agent_login(agent, acd, true))
            all = false;
    return all;
}

bool acd_agent_logout_all(int agent, bool minimum)
{
    bool all = true;
    const resultset acds = acd_agent_logged_in_acds(agent);
    for (const int acd : acds)
        if (!acd_agent_logout(agent, acd, minimum))
            all = false;
    return all;
}

void acd_record_login(int agent, int acd, const str& reason, bool login)
{
    const time_ms now = time_ms::now();
    const int row = tbl_login.new_row(false);
    tbl_login.set(row, str("e"), str(agent, 0), false);
    tbl_login.set(row, str("g"), str(acd, 0), false);
    tbl_login.set(row, str("a"), str(login ? "true" : "false"), false);
    tbl_login.set(row, str("r"), reason, false);
    tbl_login.set(row, str("t"), format_seconds_ms(now), true);

    const int domain = get_account_domain(agent);
    str keep_text = tbl_domains.get(domain, col::domains::login_keep);
    if (keep_text.is_empty())
        keep_text = ctrl_read_registry(setting::login_keep);
    // A text parse_duration would misread ("30 days" as 30 seconds) keeps
    // all, as 0 does.
    const int64_t keep = is_duration_text(keep_text) ? parse_duration(keep_text) : 0;
    // A keep time of 0 would delete the row just written; it keeps all.
    if (keep > 0) {
        const resultset rows = tbl_login.find_all(str("e"), decimal_key(agent));
        for (const int old : rows) {
            if (old == row)
                break;
            const time_ms stamp = parse_seconds_ms(tbl_login.get(old, str("t")));
            const int64_t age = now.value >= stamp.value ? int64_t((now.value - stamp.value) / 1000) : 0;
            if (age < keep)
                break;
            tbl_login.delete_row(old);
        }
    }
    if (ctrl_registry_cell(setting::login_cdr_record) == "true")
        cdr_write_agent_login(agent, acd, reason, login);
    acd_build_login_cache(agent);
}

void acd_clear_cache(int domain)
{
    acd_containers().acd_cache.erase(domain);
}

void acd_forget_outbound_try(int agent)
{
    acd_containers().tried_outbound.erase(agent);
}

void acd_call::logout_unanswered()
{
    if (acd_column(col::acds::autologout) == "false")
        return;
    const int primary = decimal_of(tbl_cobjs.get(call_id, col::cobjs::leg));
    for (const int leg : tbl_legs.find_all(col::legs::ref, decimal_key(call_id))) {
        if (leg == primary)
            continue;
        const int agent = decimal_of(tbl_legs.get(leg, col::legs::ext));
        if (agent <= 0 || !tbl_users.row_exists(agent))
            continue;
        acd_agent_logout_all(agent, false);
        ACD_CALL_LOG(5, "Logout agent %s who did not answer the call", format_arg_str(get_account_name(agent)));
    }
}

void acd_migrate(int domain, int acd)
{
    const int row = acd_row_of(acd);
    const str acd_name = get_account_name(acd);
    const str escagents = tbl_acds.get(row, col::acds::escagents);
    const str esctime = tbl_acds.get(row, col::acds::esctime);
    if (!escagents.is_empty() && !esctime.is_empty()) {
        bool moved = false;
        for (int n = 1; n <= 5 && !moved; n++) {
            const str cond = format("cond%d", format_arg_int(n));
            if (!tbl_acds.get(row, cond).is_empty())
                continue;
            tbl_acds.set(row, format("pool%d", format_arg_int(n)), escagents, save::later);
            tbl_acds.set(row, cond, str("ringing"), save::later);
            tbl_acds.set(row, format("parm%d", format_arg_int(n)), esctime, save::later);
            moved = true;
        }
        if (moved) {
            tbl_acds.set(row, col::acds::escagents, str(), save::later);
            tbl_acds.set(row, col::acds::esctime, str(), save::now_and_notify);
        } else {
            PBX_LOG_DOMAIN(fac_app, 3, domain, "Could not update ACD %s escalation agents", format_arg_str(acd_name));
        }
    }
    const str agents = tbl_acds.read_cell_from_file(row, str("agents"));
    if (agents.is_empty())
        return;
    const str all_agents = tbl_acds.get(row, col::acds::all_agents);
    PBX_LOG_DOMAIN(fac_app, 8, domain, "ACD %s Migration: Use agents=%s all_agents=%s", format_arg_str(acd_name),
                   format_arg_str(agents), format_arg_str(all_agents));
    std::vector<str> list;
    resultset in_list, from_all, from_agents;
    auto take = [&](const str& text, resultset& seen) {
        for (const str& item : nonempty_words(text)) {
            const int account = find_account(domain, item);
            if (account <= 0 || !is_extension(account))
                continue;
            seen.insert(account);
            if (in_list.contains(account))
                continue;
            in_list.insert(account);
            list.push_back(item);
        }
    };
    take(all_agents, from_all);
    take(agents, from_agents);
    resultset apart = from_all;
    apart.subtract(from_agents);
    for (const int account : apart) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "ACD %s Migration: Log %s out", format_arg_str(acd_name),
                       format_arg_str(get_account_name(account)));
        acd_agent_logout(account, acd, true);
    }
    const str joined = join_words(list);
    if (joined != all_agents) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "ACD %s Migration: Change agents from %s to %s", format_arg_str(acd_name),
                       format_arg_str(all_agents), format_arg_str(joined));
        tbl_acds.set(row, col::acds::all_agents, joined, save::now_and_notify);
    }
}

void write_agent_login_records(int account, const str& reason, bool active)
{
    const resultset acds = acd_agent_logged_in_acds(account);
    for (const int acd : acds)
        acd_record_login(account, acd, reason, active);
}
