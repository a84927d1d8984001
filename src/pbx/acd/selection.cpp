// Agent selection and ringing stages, and the distribution algorithms that
// choose which of the available agents ring now.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <deque>
#include <string>

#include "core/str_hash.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_log.h"
#include "pbx/acd/queue_row_saves.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/call/dial_number.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/registrar/registrar_contacts.h"
#include "server/prompt_commands.h"
#include "system/dial_pattern.h"

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

int acd_row_of(int acd)
{
    return decimal_of(tbl_users.get(acd, col::users::id));
}

str join_fields(const std::vector<str>& fields, const char* separator)
{
    str joined;
    for (size_t i = 0; i < fields.size(); i++) {
        if (i > 0)
            joined.append_cstr(separator);
        joined.append(fields[i]);
    }
    return joined;
}

// The extensions that one item of a member list names, as the queue's
// membership reads it: an extension's name gives that extension, "*" every
// enabled extension of the domain and any other item the enabled
// extensions whose names match it as a dial pattern (ascending). None: the
// item names no agent. by_name says that the item is the agent's own name.
std::vector<int> field_agents(int domain, const str& field, bool& by_name)
{
    by_name = false;
    std::vector<int> agents;
    if (field.is_empty())
        return agents;
    const int account = find_account(domain, field);
    if (account > 0 && is_extension(account)) {
        by_name = true;
        agents.push_back(account);
        return agents;
    }
    // A name without a pattern byte matches only itself, which the look-up
    // above already answered: a stale name in a list walks no domain.
    bool pattern = false;
    for (int i = 0; i < field.length() && !pattern; i++)
        pattern = std::strchr("$%*?[\\", field.bytes()[i]) != nullptr && field.bytes()[i] != 0;
    if (!pattern)
        return agents;
    const resultset extensions =
        find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type, str("extensions"));
    for (const int extension : extensions)
        if (field == "*" || match_dial_pattern(get_account_name(extension), field))
            agents.push_back(extension);
    return agents;
}

// The "Available agent(s) %s" line of a list of configured names.
void log_names(int call, int domain, const str& acd_name, const std::vector<str>& fields, const str& suffix)
{
    if (fields.size() >= 2)
        PBX_LOG_DOMAIN(fac_app, 9, domain, "Call %d: [ACD %s] Available agents %s%s", format_arg_int(call),
                       format_arg_str(acd_name), format_arg_str(join_fields(fields, " ")), format_arg_str(suffix));
    else if (fields.size() == 1 && !fields[0].is_empty())
        PBX_LOG_DOMAIN(fac_app, 9, domain, "Call %d: [ACD %s] Available agent %s%s", format_arg_int(call),
                       format_arg_str(acd_name), format_arg_str(fields[0]), format_arg_str(suffix));
}

// The queue's "all_agents" resolved, from the queue's cache while neither
// the list nor the account tables changed: each keep-alive tick asks it
// twice for every queue, and a list of hundreds of names was looked up
// name by name each time.
const acd_primary_list& resolved_primary_list(int acd, int domain)
{
    const str text = tbl_acds.get(acd_row_of(acd), col::acds::all_agents);
    acd_primary_list& cached = acd_containers().primary_lists[acd];
    if (cached.domain == domain && cached.users_generation == tbl_users.generation() &&
        cached.aliases_generation == tbl_user_alias.generation() && cached.text == text)
        return cached;
    acd_primary_list fresh;
    fresh.domain = domain;
    fresh.users_generation = tbl_users.generation();
    fresh.aliases_generation = tbl_user_alias.generation();
    fresh.text = text;
    for (const str& name : acd_split_blanks(text)) {
        if (name.is_empty())
            continue;
        bool by_name = false;
        const std::vector<int> named = field_agents(domain, name, by_name);
        if (named.empty())
            fresh.strangers.push_back(name);
        else
            fresh.agents.insert(fresh.agents.end(), named.begin(), named.end());
    }
    cached = std::move(fresh);
    return cached;
}

// The extensions of the queue's "all_agents", logging the other names.
std::vector<int> primary_agents(int acd, int domain, const acd_call* call, bool quiet)
{
    const acd_primary_list& list = resolved_primary_list(acd, domain);
    if (!quiet)
        for (const str& name : list.strangers) {
            const bool wanted = call ? acd_log_wanted(5, call->domain_id) : acd_log_wanted(5, domain);
            if (!wanted)
                break;
            const str text = format("Account %s is not an extension", format_arg_str(name));
            if (call)
                call->log_line(5, text);
            else
                acd_log_line(acd, 5, text);
        }
    return list.agents;
}

bool unregistered(int acd, int domain, const acd_call* call)
{
    for (const int agent : primary_agents(acd, domain, call, false)) {
        if (!acd_agent_logged_in(agent, acd))
            continue;
        contact_lists contacts;
        get_account_contacts(agent, contacts);
        if (!contacts.registrations.is_empty())
            return false;
    }
    return true;
}

bool logged_out(int acd, int domain, const acd_call* call)
{
    for (const int agent : primary_agents(acd, domain, call, false))
        if (acd_agent_logged_in(agent, acd) && !is_dnd_active(agent, 0))
            return false;
    return true;
}

// The member lists a call of the queue chooses from now: "all_agents", then
// each pool whose condition holds, in the order acd_select_agents reads
// them.
std::vector<str> current_member_lists(int call, int acd, int domain, int row)
{
    std::vector<str> lists{tbl_acds.get(row, col::acds::all_agents)};
    for (int n = 1; n <= 5; n++) {
        const str cond = tbl_acds.get(row, acd_rule(n).cond);
        const str pool = tbl_acds.get(row, acd_rule(n).pool);
        if (cond.is_empty() || pool.is_empty())
            continue;
        if (acd_pool_condition_met(domain, acd, call, cond, tbl_acds.get(row, acd_rule(n).parm)))
            lists.push_back(pool);
    }
    return lists;
}

// The lists resolved to accounts, from the queue's cache while neither the
// lists nor the account tables changed: a queue of hundreds of agents
// would otherwise look every name up again on each ringing stage.
acd_candidates& resolved_candidates(int acd, int domain, std::vector<str> lists)
{
    acd_candidates& cached = acd_containers().candidates[acd];
    if (cached.domain == domain && cached.lists == lists && cached.users_generation == tbl_users.generation() &&
        cached.aliases_generation == tbl_user_alias.generation())
        return cached;
    acd_candidates fresh;
    fresh.domain = domain;
    fresh.users_generation = tbl_users.generation();
    fresh.aliases_generation = tbl_user_alias.generation();
    for (const str& list : lists)
        for (const str& field : acd_split_blanks(list)) {
            if (field.is_empty())
                continue;
            bool by_name = false;
            const std::vector<int> named = field_agents(domain, field, by_name);
            if (named.empty())
                fresh.strangers.push_back(field);
            for (const int agent : named)
                fresh.agent_set.insert(agent);
        }
    fresh.lists = std::move(lists);
    cached = std::move(fresh);
    return cached;
}

// The "usage" text of the queue read into the candidates: the ids it names
// (decimal fields above 0) in order and the candidates it does not name.
void read_usage(acd_candidates& candidates, const str& usage)
{
    if (candidates.usage_read && candidates.usage_text == usage)
        return;
    std::vector<int> ids;
    resultset listed;
    for (const str& field : acd_split_blanks(usage)) {
        const int id = decimal_of(field);
        if (id > 0) {
            ids.push_back(id);
            listed.insert(id);
        }
    }
    resultset unlisted = candidates.agent_set;
    unlisted.subtract(listed);
    candidates.usage = std::move(ids);
    candidates.unlisted = unlisted;
    candidates.usage_text = usage;
    candidates.usage_read = true;
}

// Decimal ids joined by single blanks, as one text.
str join_ids(const std::vector<int>& ids)
{
    // A queue of hundreds of agents writes this at every connect: the
    // digits without a format string.
    std::string text;
    text.reserve(ids.size() * 8);
    char digits[16];
    for (size_t i = 0; i < ids.size(); i++) {
        if (i > 0)
            text.push_back(' ');
        const auto written = std::to_chars(digits, digits + sizeof digits, ids[i]);
        text.append(digits, size_t(written.ptr - digits));
    }
    str joined;
    joined.append_bytes(text.data(), int(text.size()));
    return joined;
}

// text (decimal fields joined by single blanks) with its field number
// index taken out and put last.
str moved_to_end(const str& text, int index)
{
    const unsigned char* bytes = str_key(text).bytes();
    const int length = text.length();
    int start = 0;
    for (int field = 0; field < index; field++) {
        const void* blank = std::memchr(bytes + start, ' ', size_t(length - start));
        start = int(static_cast<const unsigned char*>(blank) - bytes) + 1;
    }
    const void* blank = std::memchr(bytes + start, ' ', size_t(length - start));
    if (!blank)
        return text;  // already last
    const int end = int(static_cast<const unsigned char*>(blank) - bytes);
    std::string moved;
    moved.reserve(size_t(length));
    moved.append(reinterpret_cast<const char*>(bytes), size_t(start));
    moved.append(reinterpret_cast<const char*>(bytes) + end + 1, size_t(length - end - 1));
    moved.push_back(' ');
    moved.append(reinterpret_cast<const char*>(bytes) + start, size_t(end - start));
    str result;
    result.append_bytes(moved.data(), int(moved.size()));
    return result;
}

}  // namespace

resultset acd_call::pick_first_available(int row, const str& algorithm)
{
    const str acd_name = get_account_name(acd_id);
    int wrap_up = decimal_of(tbl_acds.get(row, col::acds::recover_time));
    if (wrap_up < 1)
        wrap_up = 5;
    acd_candidates& candidates =
        resolved_candidates(acd_id, domain_id, current_member_lists(call_id, acd_id, domain_id, row));
    for (const str& field : candidates.strangers)
        PBX_LOG_DOMAIN(fac_app, 5, domain_id, "Call %d: [ACD %s] Account %s is not an extension",
                       format_arg_int(call_id), format_arg_str(acd_name), format_arg_str(field));
    // Each agent is asked at most once: a logged in candidate that can take
    // the call now.
    std::map<int, bool> asked;
    auto available = [&](int agent) {
        if (!candidates.agent_set.contains(agent))
            return false;
        const auto found = asked.find(agent);
        if (found != asked.end())
            return found->second;
        const bool yes = acd_agent_logged_in(agent, acd_id) &&
                         acd_agent_available(call_id, row, get_account_name(agent), agent, wrap_up);
        asked[agent] = yes;
        return yes;
    };
    int limit = decimal_of(tbl_acds.get(row, col::acds::speed_limit).field(0, '/'));
    if (limit < 1)
        limit = 1;
    resultset result;
    if (algorithm == "idle") {
        // Agents the usage list does not name yet come first, highest
        // account first, then the list from the least recently connected.
        // Copies (the sets share their bodies): asking an agent must not
        // change what is walked.
        read_usage(candidates, tbl_acds.get(row, col::acds::usage));
        const std::vector<int> usage = candidates.usage;
        const resultset unlisted = candidates.unlisted;
        for (auto at = unlisted.crbegin(); at != unlisted.crend() && result.size() < limit; ++at)
            if (available(*at))
                result.insert(*at);
        for (size_t i = 0; i < usage.size() && result.size() < limit; i++)
            if (available(usage[i]))
                result.insert(usage[i]);
        return result;
    }
    if (algorithm == "list") {
        // The names that are not found are told only when an agent is
        // chosen, as the full selection does.
        std::vector<str> order = acd_split_blanks(tbl_acds.get(row, col::acds::all_agents));
        for (int n = 1; n <= 5; n++) {
            const std::vector<str> pool = acd_split_blanks(tbl_acds.get(row, acd_rule(n).pool));
            order.insert(order.end(), pool.begin(), pool.end());
        }
        std::vector<str> not_found;
        int left = limit;
        for (const str& field : order) {
            if (left < 1)
                break;
            if (field.is_empty())
                continue;
            bool by_name = false;
            const std::vector<int> named = field_agents(domain_id, field, by_name);
            if (named.empty())
                not_found.push_back(field);
            for (size_t i = 0; i < named.size() && left >= 1; i++)
                if (!result.contains(named[i]) && available(named[i])) {
                    result.insert(named[i]);
                    left--;
                }
        }
        if (!result.is_empty())
            for (const str& field : not_found)
                ACD_CALL_LOG(3, "User %s not found", format_arg_str(field));
        return result;
    }
    ACD_CALL_LOG(3, "No quick selection for the algorithm %s", format_arg_str(algorithm));
    return result;
}

resultset acd_select_agents(int call, int acd, int domain)
{
    const int row = acd_row_of(acd);
    const str acd_name = get_account_name(acd);
    int wrap_up = decimal_of(tbl_acds.get(row, col::acds::recover_time));
    if (wrap_up < 1)
        wrap_up = 5;
    std::vector<str> candidates = acd_split_blanks(tbl_acds.get(row, col::acds::all_agents));
    log_names(call, domain, acd_name, candidates, str());
    for (int n = 1; n <= 5; n++) {
        const str cond = tbl_acds.get(row, acd_rule(n).cond);
        const str pool = tbl_acds.get(row, acd_rule(n).pool);
        if (cond.is_empty() || pool.is_empty())
            continue;
        if (!acd_pool_condition_met(domain, acd, call, cond, tbl_acds.get(row, acd_rule(n).parm)))
            continue;
        const std::vector<str> fields = acd_split_blanks(pool);
        log_names(call, domain, acd_name, fields, format(" from pool %d", format_arg_int(n)));
        candidates.insert(candidates.end(), fields.begin(), fields.end());
    }
    resultset result;
    for (const str& field : candidates) {
        if (field.is_empty())
            continue;
        bool by_name = false;
        const std::vector<int> named = field_agents(domain, field, by_name);
        if (named.empty())
            PBX_LOG_DOMAIN(fac_app, 5, domain, "Call %d: [ACD %s] Account %s is not an extension",
                           format_arg_int(call), format_arg_str(acd_name), format_arg_str(field));
        for (const int agent : named) {
            if (result.contains(agent))
                continue;
            // An agent that "*" or a pattern names is told by its own name.
            const str name = by_name ? field : get_account_name(agent);
            if (!acd_agent_logged_in(agent, acd)) {
                PBX_LOG_DOMAIN(fac_app, 9, domain, "Call %d: [ACD %s] Agent %s is not logged in",
                               format_arg_int(call), format_arg_str(acd_name), format_arg_str(name));
            } else if (acd_agent_available(call, row, name, agent, wrap_up)) {
                PBX_LOG_DOMAIN(fac_app, 9, domain, "Call %d: [ACD %s] Available agent %s", format_arg_int(call),
                               format_arg_str(acd_name), format_arg_str(name));
                result.insert(agent);
            } else {
                PBX_LOG_DOMAIN(fac_app, 9, domain, "Call %d: [ACD %s] Agent %s is not available",
                               format_arg_int(call), format_arg_str(acd_name), format_arg_str(name));
            }
        }
    }
    return result;
}

void acd_call::next_stage()
{
    const int row = acd_row();
    int delay = decimal_of(tbl_acds.get(row, col::acds::delay));
    if (delay < 1)
        delay = 5;
    update_color();
    const str maxcall = tbl_acds.get(row, col::acds::maxcall);
    if (!maxcall.is_empty() && tbl_acds.get(row, col::acds::max_call_action).is_empty()) {
        const int64_t limit = maxcall.to_int64();
        int64_t connected = 0;
        for (const int other : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(acd_id)))
            if (tbl_cobjs.get(other, col::cobjs::state) == "connected")
                connected++;
        if (connected > limit) {
            ACD_CALL_LOG(7, "Maximum calls %s reached", format_arg_str(str(limit, 0)));
            return;
        }
    }
    // Without the detailed lines of the selection to write, the algorithms
    // that take agents in a fixed order ask only as many agents as they
    // ring; the others need every available agent.
    const str algorithm = tbl_acds.get(row, col::acds::algorithm);
    resultset available, chosen;
    if (!acd_log_wanted(7, domain_id) && (algorithm == "idle" || algorithm == "list")) {
        chosen = pick_first_available(row, algorithm);
        available = chosen;
    } else {
        available = acd_select_agents(call_id, acd_id, domain_id);
        if (!available.is_empty())
            chosen = pick_agents(row, available);
    }
    const str acd_name = get_account_name(acd_id);
    auto to_next = [&]() {
        if (state != "ringing" && state != "next") {
            set_state(str("next"));
            calculate_dialog_state(acd_id);
        }
    };
    if (!available.is_empty()) {
        if (chosen.is_empty())
            ACD_CALL_LOG(7, "Next stage in %s has %s agents available, none selected", format_arg_str(acd_name),
                         format_arg_str(str(available.size(), 0)));
        else
            ACD_CALL_LOG(7, "Next stage in %s has %s agents available, %s selected", format_arg_str(acd_name),
                         format_arg_str(str(available.size(), 0)), format_arg_str(acd_agent_names(chosen)));
        const int rung = ring_agents(chosen);
        if (rung > 0 && (state == "waiting" || state == "next")) {
            start_ringing_timers();
            set_state(str("ringing"));
            if (tbl_acds.get(row, col::acds::ringback) != "false") {
                // The stop leaves the music off, whether or not the start
                // held back in this event had been sent.
                music_held = false;
                set_call_moh_file(leg_port, str(), str(), 0, -512);
                play(get_ringback_file(acd_id), true);
            }
            calculate_dialog_state(acd_id);
        } else {
            to_next();
        }
    } else {
        ACD_CALL_LOG(7, "Next stage in %s has no agents available", format_arg_str(acd_name));
        const std::vector<str> words = acd_split_blanks(tbl_acds.get(row, col::acds::flag));
        const std::vector<str> targets = acd_split_blanks(tbl_acds.get(row, col::acds::night));
        str destination;
        for (size_t i = 0; i < words.size() && i < targets.size() && destination.is_empty(); i++) {
            const str word = words[i].to_lower();
            const str target = normalize_dialed_number(domain_id, targets[i]);
            if (word.is_empty() || target.is_empty())
                continue;
            if (word == "#l" && primary_agents_logged_out()) {
                ACD_CALL_LOG(8, "Primary agents are logged out. Send calls to %s", format_arg_str(target));
                destination = target;
            } else if (word == "#r" && all_agents_unregistered()) {
                ACD_CALL_LOG(8, "All agents are unregistered. Send calls to %s", format_arg_str(target));
                destination = target;
            }
        }
        if (!destination.is_empty()) {
            acd_push_event(acd_id, call_id, state, str("redirected"));
            hand_on(normalize_dialed_number(domain_id, destination));
            return;
        }
        to_next();
    }
    if (state == "next" && delay > 1)
        delay = 1;
    if (call_id > 0)
        schedule_call_callback(call_id, delay > 2000000 ? 2000000000 : delay * 1000, str("next_stage"), str(), false);
}

void acd_call::start_ringing_timers()
{
    const int row = acd_row();
    const str timeout_text = tbl_acds.get(row, col::acds::timeout);
    if (timeout_text.is_integer()) {
        const int64_t seconds = timeout_text.to_int64();
        const int64_t ms = seconds < 0 ? 0 : seconds > 2000000 ? 2000000000 : seconds * 1000;
        schedule_call_callback(call_id, int(ms), str("user"), str(), false);
    }
    if (tbl_acds.get(row, col::acds::ringback) != "false") {
        cancel_call_callback(call_id, str("mute"));
        cancel_call_callback(call_id, str("prompt"));
    }
}

int acd_call::select_next_call(int excluded)
{
    const int row = acd_row();
    const str owner(acd_id, 0);
    const int next = tbl_cobjs.first_match_2col(col::cobjs::iu, owner, col::cobjs::is, str("next"));
    if (next > 0 && next != excluded)
        return 0;
    if (tbl_acds.get(row, col::acds::parallel_ring) != "true") {
        const int ringing = tbl_cobjs.first_match_2col(col::cobjs::iu, owner, col::cobjs::is, str("ringing"));
        if (ringing > 0 && ringing != excluded)
            return 0;
    }
    const bool same = tbl_acds.get(row, col::acds::policy) == "same";
    std::map<uint64_t, int> by_time, preferred;
    for (const int call : tbl_cobjs.find_all_2col(col::cobjs::iu, owner, col::cobjs::is, str("waiting"))) {
        if (call == excluded)
            continue;
        const uint64_t when = parse_seconds_ms(tbl_cobjs.get(call, col::cobjs::i7)).value;
        by_time[when] = call;
        if (!same)
            continue;
        const int contact = decimal_of(tbl_cobjs.get(call, col::cobjs::i4));
        if (contact <= 0)
            continue;
        const str agent_name = tbl_adrbook.get(contact, col::adrbook::agent);
        if (agent_name.is_empty())
            continue;
        const int agent = find_account(domain_id, agent_name);
        if (agent > 0 && acd_select_agents(call, acd_id, domain_id).contains(agent))
            preferred[when] = call;
    }
    if (!preferred.empty())
        return preferred.begin()->second;
    if (!by_time.empty())
        return by_time.begin()->second;
    return 0;
}

bool acd_call::all_agents_unregistered()
{
    return unregistered(acd_id, domain_id, this);
}

bool acd_call::primary_agents_logged_out()
{
    return logged_out(acd_id, domain_id, this);
}

bool acd_call::all_agents_busy()
{
    for (const int agent : primary_agents(acd_id, domain_id, this, true)) {
        if (!acd_agent_logged_in(agent, acd_id) || is_dnd_active(agent, 0))
            continue;
        if (tbl_legs.first_match(col::legs::ext, decimal_key(agent)) > 0)
            continue;
        if (!has_free_line(agent, true, false, true))
            continue;
        contact_lists contacts;
        get_account_contacts(agent, contacts);
        if (!contacts.is_empty())
            return false;
    }
    return true;
}

bool acd_all_agents_unregistered(int acd)
{
    return unregistered(acd, get_account_domain(acd), nullptr);
}

bool acd_primary_agents_logged_out(int acd)
{
    return logged_out(acd, get_account_domain(acd), nullptr);
}

resultset acd_call::pick_agents(int row, const resultset& available)
{
    int limit = decimal_of(tbl_acds.get(row, col::acds::speed_limit).field(0, '/'));
    if (limit < 1)
        limit = 1;
    const str algorithm = tbl_acds.get(row, col::acds::algorithm);
    resultset result;
    if (algorithm == "idle") {
        const bool logging = acd_log_wanted(9, domain_id);
        std::deque<int> order;
        resultset placed;
        std::vector<str> usage_names, listed, unlisted;
        for (const str& field : acd_split_blanks(tbl_acds.get(row, col::acds::usage))) {
            const int id = decimal_of(field);
            if (id <= 0)
                continue;
            if (logging)
                usage_names.push_back(get_account_name(id));
            if (available.contains(id)) {
                order.push_back(id);
                placed.insert(id);
                if (logging)
                    listed.push_back(get_account_name(id));
            }
        }
        ACD_CALL_LOG(9, "Agents for idle algorithm: %s", format_arg_str(join_fields(usage_names, " ")));
        for (const int agent : available) {
            if (placed.contains(agent))
                continue;
            order.push_front(agent);
            placed.insert(agent);
            if (logging)
                unlisted.push_back(get_account_name(agent));
        }
        if (unlisted.empty())
            ACD_CALL_LOG(9, "Agents for the idle algorithm are: %s (limit is %d)",
                         format_arg_str(join_fields(listed, " ")), format_arg_int(limit));
        else
            ACD_CALL_LOG(9, "Agents for the idle algorithm are: %s and %s (limit is %d)",
                         format_arg_str(join_fields(unlisted, " ")), format_arg_str(join_fields(listed, " ")),
                         format_arg_int(limit));
        for (const int agent : order) {
            if (result.size() >= limit)
                break;
            result.insert(agent);
        }
        return result;
    }
    if (algorithm == "list") {
        std::vector<str> order = acd_split_blanks(tbl_acds.get(row, col::acds::all_agents));
        for (int n = 1; n <= 5; n++) {
            const std::vector<str> pool = acd_split_blanks(tbl_acds.get(row, acd_rule(n).pool));
            order.insert(order.end(), pool.begin(), pool.end());
        }
        int left = limit;
        for (const str& field : order) {
            if (left < 1)
                break;
            if (field.is_empty())
                continue;
            bool by_name = false;
            const std::vector<int> named = field_agents(domain_id, field, by_name);
            if (named.empty())
                ACD_CALL_LOG(3, "User %s not found", format_arg_str(field));
            for (size_t i = 0; i < named.size() && left >= 1; i++)
                if (available.contains(named[i]) && !result.contains(named[i])) {
                    result.insert(named[i]);
                    left--;
                }
        }
        return result;
    }
    std::map<int, int> shuffled;
    for (const int agent : available) {
        int draw = random_int();
        while (shuffled.count(draw))
            draw = random_int();
        shuffled[draw] = agent;
    }
    int left = limit;
    for (const auto& entry : shuffled) {
        if (left <= 0)
            break;
        result.insert(entry.second);
        left--;
    }
    return result;
}

void acd_call::move_agent_to_end(int row, int agent)
{
    const str usage = tbl_acds.get(row, col::acds::usage);
    // A list this function wrote while the accounts stayed the same holds
    // only extensions' ids as decimal text: in a queue of hundreds of
    // agents, checking each again on every connect costs more than the rest.
    // Its numbers are kept beside it, so that it is not split again.
    acd_usage_written& written = acd_containers().usage_written[row];
    const bool checked = written.users_generation == tbl_users.generation() && written.text == usage;
    std::vector<int> kept;
    if (checked) {
        kept.reserve(written.ids.size() + 1);
        for (const int id : written.ids)
            if (id != agent)
                kept.push_back(id);
    } else {
        for (const str& field : acd_split_blanks(usage)) {
            if (!field.is_integer())
                continue;
            const int id = field.to_int();
            if (id != agent && is_extension(id))
                kept.push_back(id);
        }
    }
    const bool listed = is_extension(agent);
    if (listed)
        kept.push_back(agent);
    str joined;
    // A checked text is changed where the agent's field goes, which saves
    // writing hundreds of numbers again: a new agent is added at the end,
    // one named once moves there.
    const auto place = checked && listed ? std::find(written.ids.begin(), written.ids.end(), agent) : written.ids.end();
    if (checked && listed && place == written.ids.end()) {
        joined = usage;
        if (!joined.is_empty())
            joined.append_char(' ');
        joined.append(str(agent, 0));
    } else if (place != written.ids.end() && std::find(place + 1, written.ids.end(), agent) == written.ids.end()) {
        joined = moved_to_end(usage, int(place - written.ids.begin()));
    } else {
        joined = join_ids(kept);
    }
    acd_set_queue_stat(row, col::acds::usage, joined);
    written.users_generation = tbl_users.generation();
    written.text = joined;
    // The "idle" order read from the old text follows without a new split:
    // only the agent moved, from wherever it was to the end.
    const auto cached = acd_containers().candidates.find(acd_id);
    if (cached != acd_containers().candidates.end()) {
        acd_candidates& candidates = cached->second;
        if (checked && listed && candidates.usage_read && candidates.usage_text == usage &&
            candidates.usage == written.ids) {
            candidates.usage = kept;
            candidates.unlisted.erase(agent);
            candidates.usage_text = joined;
        } else {
            candidates.usage_read = false;
        }
    }
    written.ids = std::move(kept);
    if (acd_log_wanted(9, domain_id)) {
        const std::vector<int>& ids = written.ids;
        std::vector<str> names;
        for (const int id : ids)
            names.push_back(get_account_name(id));
        log_line(9, format("Putting %s to the end of the list, list now is: %s", format_arg_str(get_account_name(agent)),
                           format_arg_str(join_fields(names, " "))));
    }
}

str acd_agent_names(const resultset& agents)
{
    str names;
    for (const int agent : agents) {
        if (!names.is_empty())
            names.append_cstr(", ");
        names.append(get_account_name(agent));
    }
    return names;
}
