// Call and leg rows: creation, states, hang-up and removal of legs.
//
// The hang-up time-out map is the only state of its own: one timer per
// call that hangup_call armed, owned here and dropped by call_finish.
// Everything runs under ctrl_run_mutex (main thread, or the job thread for
// the timers and the server half's events).
#include "pbx/call/call_rows.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "core/str_constant.h"
#include "core/time_text.h"
#include "core/timer.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_finish.h"
#include "pbx/call/call_records.h"
#include "pbx/trunk/co_lines.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/records/leg_snapshot.h"
#include "pbx/records/statistics.h"
#include "server/leg_state.h"
#include "net/sip/name_addr.h"

namespace {

std::map<int, std::unique_ptr<timeout>>& hangup_timeouts()
{
    static std::map<int, std::unique_ptr<timeout>> timers;
    return timers;
}

str now_text()
{
    return format_seconds_ms(time_ms::now());
}

int call_domain(int call)
{
    return tbl_cobjs.cell(call, col::cobjs::domain).to_int();
}

// The legs naming the call, ascending, taken when it is made: the caller
// may end them while it walks the list. A call has a few legs, held in
// place; more than fit are held in a vector.
class call_legs {
public:
    explicit call_legs(int call)
    {
        const decimal_key key(call);
        const int64_t n = tbl_legs.find_all_into(col::legs::ref, key, held, inline_legs);
        count = int(n);
        if (n <= inline_legs)
            return;
        more.resize(size_t(n));
        tbl_legs.find_all_into(col::legs::ref, key, more.data(), n);
    }
    const int* begin() const { return count <= inline_legs ? held : more.data(); }
    const int* end() const { return begin() + count; }
    bool empty() const { return count == 0; }
    int size() const { return count; }

private:
    static constexpr int inline_legs = 8;
    int held[inline_legs];
    int count = 0;
    std::vector<int> more;
};

call_legs legs_of(int call)
{
    return call_legs(call);
}

void record_call_peaks(int domain)
{
    const time_ns now = monotonic_now();
    add_max_calls_global(now, tbl_cobjs.row_count(), tbl_legs.row_count());
    const decimal_key d(domain);
    add_max_calls_domain(now, domain, tbl_cobjs.count(col::cobjs::domain, d), tbl_legs.count(col::legs::domain, d));
}

void hangup_timeout_fired(int call)
{
    call_finish(call);
}

}  // namespace

void close_leg_recordings(int leg)
{
    std::vector<recording_info> list;
    parse_recordings_json(tbl_legs.get(leg, col::legs::reci), list);
    if (list.empty())
        return;
    const time_ns now = monotonic_now();
    for (recording_info& item : list) {
        if (!item.duration.is_empty())
            continue;
        const time_ns start = time_from_hex(item.start);
        item.duration = str(start.is_zero() ? int64_t(0) : ns_diff(now, start) / 1000000000, 1);
    }
    tbl_legs.set(leg, col::legs::reci, recordings_json(list), save::now_and_notify);
}

namespace {

// Steps of a leg's end that every way of ending a call shares: recordings,
// statistics text, leg records, the row, availability and presence of its
// account, the trunk's peak and its CO line.
void end_leg(int leg, const str& statistics)
{
    close_leg_recordings(leg);
    tbl_legs.set(leg, col::legs::stat, statistics, save::now_and_notify);
    const int call = tbl_legs.cell(leg, col::legs::ref).to_int();
    cdr_write_leg(call, leg);
    const int account = tbl_legs.cell(leg, col::legs::ext).to_int();
    const str trunk = tbl_legs.get(leg, col::legs::trunk);
    const bool answered = !tbl_legs.cell(leg, col::legs::connect).is_empty();
    const bool inbound = tbl_legs.cell(leg, col::legs::inbound) == "true";
    const str to = tbl_legs.get(leg, col::legs::to);
    PBX_LOG(fac_general, 8, "Remove leg %d: Call port %s, SIP call id %s", format_arg_int(leg),
            format_arg_str(tbl_legs.cell(leg, col::legs::id)), format_arg_str(tbl_legs.cell(leg, col::legs::cid)));
    tbl_legs.delete_row(leg);
    if (account > 0 && is_extension(account)) {
        if (answered && tbl_legs.find_first(col::legs::ext, decimal_key(account)) == 0) {
            // A star code the extension dialled (an agent's log-in, say)
            // ends no call of its own: the leg's To is the address as
            // shown, so its user part is what was dialled.
            const bool star_call =
                inbound && (to.at(0) == '*' || name_addr(to).get_uri().get_user_or_number().at(0) == '*');
            set_account_setting(account, col::extensions::avail, star_call ? str() : time_to_hex(monotonic_now()));
        }
        calculate_dialog_state(account);
        add_max_calls_account(monotonic_now(), account);
    }
    const int trunk_row = trunk.to_int();
    if (trunk.is_digits() && trunk_row > 0 && tbl_trunks.row_exists(trunk_row))
        add_max_calls_trunk(monotonic_now(), trunk_row);
    release_co_line(leg);
}

// One row of the script events table: the leg's direction, the new state,
// the stored state it must come from ("" for any) and the event.
struct script_event_rule {
    const char* inbound;
    const char* state;
    const char* from;
    const char* event;
};

const script_event_rule script_event_rules[] = {
    {"false", "alerting", "", "call-received"},
    {"false", "connected", "", "call-answered"},
    {"false", "terminated", "alerting", "call-missed"},
    {"true", "ringback", "", "call-dialed-ringing"},
    {"true", "connected", "", "call-dialed-answered"},
    {"true", "terminated", "ringback", "call-dialed-missed"},
    {"true", "terminated", "alerting", "call-error-rejected"},
};

// Another leg of the call rings the same account still.
bool other_leg_alerting(int call, int leg, const str& account)
{
    for (int other : legs_of(call))
        if (other != leg && tbl_legs.cell(other, col::legs::ext) == account &&
            tbl_legs.cell(other, col::legs::state) == "alerting")
            return true;
    return false;
}

void fire_script_events(int leg, const str& stored, const str& state)
{
    const str account = tbl_legs.get(leg, col::legs::ext);
    if (account.to_int() <= 0)
        return;
    const int call = tbl_legs.cell(leg, col::legs::ref).to_int();
    // The direction as the rules spell it, read once: a script an event
    // runs may write the row. Any other text matches no rule.
    const str& inbound_cell = tbl_legs.cell(leg, col::legs::inbound);
    if (inbound_cell.is_empty())
        return;
    const char* const inbound = inbound_cell == "true" ? "true" : inbound_cell == "false" ? "false" : "";
    // Whether the call runs between two extensions is asked only once a
    // rule names the change: most changes of state fire nothing.
    int between_extensions = -1;
    for (const script_event_rule& rule : script_event_rules) {
        if (std::strcmp(inbound, rule.inbound) != 0 || state != rule.state)
            continue;
        if (rule.from[0] != 0 && stored != rule.from)
            continue;
        if (between_extensions < 0)
            between_extensions = is_extension_to_extension_call(call) ? 1 : 0;
        if (between_extensions == 1)
            return;
        if (std::strcmp(rule.event, "call-missed") == 0 && other_leg_alerting(call, leg, account))
            continue;
        hooks::script_call_event(str(rule.event), call, leg, account.to_int());
    }
}

}  // namespace

bool call_exists(int call)
{
    return call > 0 && tbl_cobjs.row_exists(call);
}

bool leg_exists(int leg)
{
    return leg > 0 && tbl_legs.row_exists(leg);
}

int create_leg(bool inbound, const str& port, const str& call_id, const str& from, const str& to, const str& user_agent,
               int call, bool secure, std::initializer_list<table::new_cell> more)
{
    const str start = now_text();
    const str domain = tbl_cobjs.get(call, col::cobjs::domain);
    // The row is made with its cells: each index takes it under its value
    // once, not under the empty value first.
    static const str true_text("true"), false_text("false");
    const str ref(call, 0);
    const int leg = tbl_legs.new_row_with_cells({{col::legs::id, port},
                                                 {col::legs::domain, domain},
                                                 {col::legs::cid, call_id},
                                                 {col::legs::ref, ref},
                                                 {col::legs::sec, secure ? true_text : empty_str},
                                                 {col::legs::inbound, inbound ? true_text : false_text},
                                                 {col::legs::from, from},
                                                 {col::legs::to, to},
                                                 {col::legs::ua, user_agent},
                                                 {col::legs::start, start}},
                                                more, save::now_and_notify);
    if (leg == 0)
        return 0;
    record_call_peaks(domain.to_int());
    return leg;
}

void set_call_state(int call, const str& state)
{
    if (!call_exists(call))
        return;
    if (tbl_cobjs.cell(call, col::cobjs::state) != state) {
        tbl_cobjs.set(call, col::cobjs::state, state, save::now_and_notify);
        notify_call_state(call);
    }
    // The time is written once per stamp: most changes of state find both
    // stamps set and need no time text.
    const bool stamp_start = tbl_cobjs.cell(call, col::cobjs::t0).is_empty();
    const bool stamp_connect = state == "connected" && tbl_cobjs.cell(call, col::cobjs::t1).is_empty();
    if (!stamp_start && !stamp_connect)
        return;
    const str now = now_text();
    if (stamp_start)
        tbl_cobjs.set(call, col::cobjs::t0, now, save::later);
    if (stamp_connect)
        tbl_cobjs.set(call, col::cobjs::t1, now, save::later);
}

void notify_call_state(int call)
{
    PBX_LOG_DOMAIN(fac_app, 8, call_domain(call), "Call %d: Notify state %s", format_arg_int(call),
                   format_arg_str(tbl_cobjs.cell(call, col::cobjs::state)));
    const int owner = tbl_cobjs.cell(call, col::cobjs::iu).to_int();
    if (owner > 0)
        calculate_dialog_state(owner);
    // A leg that has no state yet is no part of its extension's list,
    // whatever its call's cells read.
    for (int leg : legs_of(call)) {
        const int account = tbl_legs.cell(leg, col::legs::ext).to_int();
        if (account > 0)
            calculate_dialog_state_for_leg(account, leg);
    }
}

void set_leg_state(int leg, const str& state)
{
    if (!leg_exists(leg))
        return;
    const str stored = tbl_legs.get(leg, col::legs::state);
    if (stored == state)
        return;
    // A terminated leg stays so, and its late changes fire nothing: the
    // dialog is over, so a stray ringing must not announce a new call.
    if (stored == "terminated")
        return;
    tbl_legs.set(leg, col::legs::prevstate, stored, save::now_and_notify);
    tbl_legs.set(leg, col::legs::state, state, save::now_and_notify);
    refresh_leg_presence(leg);
    fire_script_events(leg, stored, state);
}

void refresh_leg_presence(int leg)
{
    const int account = tbl_legs.cell(leg, col::legs::ext).to_int();
    if (account > 0) {
        calculate_dialog_state(account);
        const int call = tbl_legs.cell(leg, col::legs::ref).to_int();
        schedule_call_state_event(call_domain(call));
    }
    // Every state change of every leg asks: a system without CO lines is
    // told by its empty table, without a look-up.
    const int line = tbl_colines.first() == 0 ? 0 : tbl_colines.find_first(col::colines::leg, decimal_key(leg));
    if (line == 0)
        return;
    const int line_account = tbl_users.find_first_2col(col::users::type, "colines", col::users::id, decimal_key(line));
    if (line_account > 0)
        calculate_dialog_state(line_account);
}

namespace {

// The answers of is_extension_to_extension_call for the calls asked last,
// a slot per call number's low bits: a call's legs change state several
// times, and each change may ask. An answer stands while the call's domain
// and first parties read the same and the two tables its parties are
// looked up in are unwritten (the call's row itself changes with every
// state).
struct between_extensions_answer {
    int call = 0;
    int domain = 0;
    str from;
    str to;
    uint64_t alias_generation = 0;
    uint64_t users_generation = 0;
    bool answer = false;

    bool holds(int d, const str& f, const str& t, uint64_t aliases, uint64_t users) const
    {
        return domain == d && str_key(from).equals(str_key(f)) && str_key(to).equals(str_key(t)) &&
               alias_generation == aliases && users_generation == users;
    }
};
between_extensions_answer between_extensions_answers[64];
// The slot written last, whichever call asked (-1: none yet): the answer
// depends on the parties alone, and the calls that follow one another
// mostly run between the same parties (the callers of a trunk to one
// extension), so a new call's questions are mostly answered there, with
// nothing copied into the call's own slot.
int last_between_extensions_slot = -1;

bool parties_are_extensions(int domain, const str& from_cell, const str& to_cell)
{
    // The called party is read only for a call that an extension placed:
    // most ringing legs are of calls from outside.
    const str from = name_addr(from_cell).get_uri().get_user_or_number();
    if (from.is_empty() || !is_extension(find_account(domain, from)))
        return false;
    const str to = name_addr(to_cell).get_uri().get_user_or_number();
    return !to.is_empty() && is_extension(find_account(domain, to));
}

}  // namespace

bool is_extension_to_extension_call(int call)
{
    const int domain = call_domain(call);
    const str& from = tbl_cobjs.cell(call, col::cobjs::ofrom);
    const str& to = tbl_cobjs.cell(call, col::cobjs::oto);
    const uint64_t aliases = tbl_user_alias.generation();
    const uint64_t users = tbl_users.generation();
    const int slot = int(unsigned(call) % 64);
    between_extensions_answer& kept = between_extensions_answers[slot];
    if (call > 0 && kept.call == call && kept.holds(domain, from, to, aliases, users))
        return kept.answer;
    const int last = last_between_extensions_slot;
    if (last >= 0 && between_extensions_answers[last].holds(domain, from, to, aliases, users))
        return between_extensions_answers[last].answer;
    kept = {call, domain, from, to, aliases, users, parties_are_extensions(domain, from, to)};
    last_between_extensions_slot = slot;
    return kept.answer;
}

str new_call_id()
{
    // 64 bits from the secure source: a Call-ID that names a dialog must
    // not be guessable by a peer that saw earlier ones.
    static const char digits[] = "0123456789abcdef";
    uint64_t bits = 0;
    random_fill(&bits, sizeof bits);
    str id;
    for (int i = 0; i < 16; i++)
        id.append_char(digits[(bits >> (60 - 4 * i)) & 0xF]);
    return id + "@pbx";
}

namespace {

// A leg's hang-up with the call's snapshot for its record already taken:
// hangup_call takes it once for all the legs it ends, since ending a leg
// changes none of the call's cells the snapshot holds.
void hangup_leg_with_snapshot(int call, int leg, int code, const str& reason, const str& snapshot)
{
    PBX_LOG_DOMAIN(fac_app, 8, call_domain(call), "Call %d: Hangup leg %d", format_arg_int(call), format_arg_int(leg));
    const str state = tbl_legs.get(leg, col::legs::state);
    if (state == "terminated")
        return;
    str port = tbl_legs.get(leg, col::legs::id);
    if (port.is_empty())
        port = tbl_legs.get(leg, col::legs::cid);
    tbl_legs.set(leg, col::legs::cdrinfo, snapshot, save::now_and_notify);
    set_leg_dialog_state(leg, {.port = port, .code = code, .reason = reason});
    set_leg_state(leg, str_constant<"terminated">());
    tbl_legs.set(leg, col::legs::prevstate, state, save::now_and_notify);
    tbl_legs.set(leg, col::legs::state, str_constant<"terminated">(), save::now_and_notify);
}

}  // namespace

void hangup_leg(int call, int leg, int code, const str& reason)
{
    if (!leg_exists(leg) || !call_exists(call))
        return;
    hangup_leg_with_snapshot(call, leg, code, reason, call_snapshot_json(call));
}

void hangup_call(int call, int code, const str& reason, bool at_once)
{
    cancel_call_callbacks(call, true);
    PBX_LOG_DOMAIN(fac_app, 8, call_domain(call), "Call %d: Hangup", format_arg_int(call));
    const call_legs legs = legs_of(call);
    if (!legs.empty() && call_exists(call)) {
        const str snapshot = call_snapshot_json(call);
        for (int leg : legs)
            if (leg_exists(leg) && call_exists(call))
                hangup_leg_with_snapshot(call, leg, code, reason, snapshot);
    }
    if (legs.empty()) {
        call_finish(call);
        return;
    }
    if (at_once) {
        retire_call_legs(call);
        call_finish(call);
        return;
    }
    std::unique_ptr<timeout>& timer = hangup_timeouts()[call];
    if (!timer)
        timer = std::make_unique<timeout>();
    timer->callback(job_queue, seconds_to_ns(10), callback_argument(hangup_timeout_fired, call));
}

int retire_call_legs(int call)
{
    const call_legs legs = legs_of(call);
    for (int leg : legs)
        end_leg(leg, tbl_legs.get(leg, col::legs::stat));
    return legs.size();
}

void remove_leg(int call, int leg, const str&, const str& statistics)
{
    if (!leg_exists(leg))
        return;
    end_leg(leg, statistics);
    if (tbl_legs.count(col::legs::ref, decimal_key(call)) > 0)
        record_call_peaks(call_domain(call));
    else
        call_finish(call);
}

int find_other_active_leg(int call, int leg)
{
    if (leg == 0)
        leg = get_primary_leg(call);
    for (int other : legs_of(call))
        if (other != leg && tbl_legs.cell(other, col::legs::state) != "terminated")
            return other;
    return 0;
}

int get_primary_leg(int call)
{
    return tbl_cobjs.cell(call, col::cobjs::leg).to_int();
}

void disconnect_other_legs(int call, int kept_leg, int code, const str& reason)
{
    PBX_LOG_DOMAIN(fac_app, 8, call_domain(call), "Call %d: Disconnect all others except leg %d", format_arg_int(call),
                   format_arg_int(kept_leg));
    const int primary = get_primary_leg(call);
    for (int leg : legs_of(call)) {
        if (leg == primary || leg == kept_leg || tbl_legs.cell(leg, col::legs::teamshold) == "true")
            continue;
        hangup_leg(call, leg, code, reason);
    }
}

bool is_missed_account(int call, int account)
{
    const str text(account, 0);
    const str missed = tbl_cobjs.get(call, col::cobjs::missed);
    for (int n = 0;; n++) {
        const str word = missed.word(n, str_constant<" ">());
        if (word.is_empty())
            return false;
        if (word == text)
            return true;
    }
}

void add_missed_account(int call, int account)
{
    if (account <= 0 || !call_exists(call) || is_missed_account(call, account))
        return;
    const str text(account, 0);
    const str missed = tbl_cobjs.get(call, col::cobjs::missed);
    tbl_cobjs.set(call, col::cobjs::missed, missed.is_empty() ? text : missed + str_constant<" ">() + text,
                  save::now_and_notify);
}

bool is_answered_state(const str& state)
{
    return state == "connected" || state == "holding" || state == "onhold";
}

bool has_free_line(int account, bool honour_call_waiting, bool require_no_leg, bool internal_call)
{
    if (account == 0)
        return true;
    const str account_text(account, 0);
    bool waiting_refused = false;
    if (honour_call_waiting) {
        const str cw = get_account_setting(account, col::extensions::cw);
        waiting_refused = cw == "false" || (cw == "external" && internal_call) || (cw == "internal" && !internal_call);
    }
    if (waiting_refused)
        return get_external_call_marker(account).is_empty() && tbl_legs.find_first(col::legs::ext, account_text) == 0;
    const str lines = get_account_setting(account, col::extensions::lines);
    if (lines.is_empty())
        return true;
    if (require_no_leg)
        return tbl_legs.find_first(col::legs::ext, account_text) == 0;
    const int limit = lines.to_int();
    std::set<str> calls;
    const resultset legs = tbl_legs.find_all(col::legs::ext, account_text);
    for (int leg : legs) {
        if (int(calls.size()) >= limit)
            break;
        calls.insert(tbl_legs.get(leg, col::legs::ref));
    }
    return int(calls.size()) < limit;
}

void drop_hangup_timeout(int call)
{
    hangup_timeouts().erase(call);
}

void clear_hangup_timeouts()
{
    hangup_timeouts().clear();
}

int hangup_timeout_count()
{
    return int(hangup_timeouts().size());
}

const timeout* find_hangup_timeout(int call)
{
    auto found = hangup_timeouts().find(call);
    return found == hangup_timeouts().end() ? nullptr : found->second.get();
}
