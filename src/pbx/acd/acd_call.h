#pragma once
// Automatic call distribution: agent queues ("acds" accounts) that hold
// callers, announce their position and waiting time, offer callbacks,
// choose and ring agents, connect them, ask for a rating afterwards and
// work lists of numbers to call out.
//
// The queue keeps no model of its calls in memory: the queue is the set of
// "cobjs" rows of type "acd" whose "iu" names the queue, with their states.
// For each event of such a call an acd_call is built on the stack over the
// row, one method runs, and the destructor writes the changed columns back
// (nothing when the method handed the call on and set call_id to 0, or when
// the row has gone).
//
// In memory live only derived or short-lived data: the login cache of the
// agents, the watchers of each queue, the agents offered an outbound list,
// the cached statistics and the agent names of the member lists resolved
// to accounts (see acd_state below). Everything runs in the
// control half (main or job thread) under ctrl_run_mutex; none of it has a
// lock of its own.
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/str.h"
#include "db/resultset.h"
#include "pbx/acd/acd_statistics.h"

struct leg_response;
struct call_class;

class acd_call {
public:
    // leg 0: the call's own primary leg ("leg" of the row).
    acd_call(int call, int leg);
    ~acd_call();
    acd_call(const acd_call&) = delete;
    acd_call& operator=(const acd_call&) = delete;

    // ---- the queue states and the call's display (queue states)
    void set_state(const str& next);
    void set_color(const str& color_text);
    // Arms the colour rule N (1..5) when its condition is the situation.
    void schedule_color(const str& situation, int rule);
    void play(const str& prompts, bool repeat);
    void record_missed(int leg, time_ms now, const str& threshold);
    void record_missed_all();
    void record_missed_leg(int leg);
    void log_line(int level, const str& text) const;

    // ---- availability
    void update_color();

    // ---- selection and ringing stages
    void next_stage();
    void start_ringing_timers();
    int select_next_call(int excluded);
    bool all_agents_unregistered();
    bool primary_agents_logged_out();
    bool all_agents_busy();
    resultset pick_agents(int acd_row, const resultset& available);
    // What acd_select_agents then pick_agents choose for "idle" and "list",
    // asking agents in the algorithm's order only until enough are found.
    // For calls whose selection is not logged in detail.
    resultset pick_first_available(int acd_row, const str& algorithm);
    void move_agent_to_end(int acd_row, int agent);

    // ---- agents
    void logout_unanswered();

    // ---- queue entry
    // Admits or turns away the call; entry: the "outbounds" row a placed
    // call serves, 0 for none.
    void acd_enqueue_call(int entry);
    void requeue();
    void redirect(const str& destination, const str& reason);
    // "P": the placed call failed (rejected, not confirmed); "U": not
    // answered. Only "P" counts against the entry.
    void outbound_attempt_failed(const str& status);

    // ---- waiting announcements and timers
    void start_waiting(const str& welcome);
    int queue_position();
    void moh_source(str& source, str& seek, int& volume, int& row);
    void connect_if_ivr();
    void timeout(const str& name, const str& argument);
    void send_back();

    // ---- ringing and connecting agents
    int ring_agents(const resultset& agents);
    void agent_ringing(const leg_response& response);
    void agent_answered(const str& port, bool internal);
    void agent_failed(int code, const str& port, const str& contact, const str& text);
    void agent_dtmf(const str& port, const str& key);
    void agent_playback_end(const str& port);
    bool hold(bool primary, bool on);
    void phase_ended();
    void connect_agent(int leg);
    void serve_next_call();
    void answer_agent_leg(int leg, const str& prompts);
    void answer_internally(int leg, int code);
    void set_caller_id();

    // ---- caller keys, callbacks, survey and hang-up
    void playback_end();
    void caller_dtmf(const str& key, int leg);
    void hangup(int leg, int primary_leg);
    void enter_queue();
    void key_action(const str& action, const str& value);
    bool check_callback_number(const str& global);
    void ask_callback_confirmation();
    void confirm_callback();
    void stop_prompt();
    int count_ringing_agents();

    // ---- outbound lists
    void next_outbound(int acd, int agent, bool restart);

    // The fields, in the order the row's columns are loaded.
    str leg_port;             // legs "id" of the primary leg
    int call_id = 0;          // 0: handed on, nothing is written back
    int leg_id = 0;           // the caller's leg
    int acd_id = 0;           // cobjs "iu"
    int domain_id = 0;
    str state;                // cobjs "is"
    str announce_progress;    // "i1": last announcement index, last position
    str next_prompt;          // "i2": next prompt list, or the callback request
    str connected_agent;      // "i3"
    str if_text;              // "if"
    str color;                // "i8"
    time_ms queued_at;        // "i7"
    int caller_contact = 0;   // "i4"
    int outbound_entry = 0;   // "i5"
    bool confirm_pending = false;  // "i6"

    // Not part of the row: set when the answer of an agent's leg stopped the
    // caller's music earlier in this same event, so that the connect does
    // not send the same stop again.
    bool caller_music_stopped = false;

    // While set, the caller's music that resume_music would start is kept
    // back (music_held) instead of sent: a call that enters the queue with
    // an agent free would start the music and stop it again in the same
    // event. send_held_music sends what is kept; a stop sent meanwhile
    // drops it, as the stop leaves the music off either way.
    bool hold_back_music = false;
    bool music_held = false;
    str held_source, held_seek;
    int held_gain = 0;
    void send_held_music();

    // The call leaves the queue for the number, dialled with the queue's
    // dial plan; the queue's pending timers go with it, so that none fires
    // into the application that serves the call next. call_id becomes 0.
    void hand_on(const str& number);

private:
    // The queue's "acds" row, looked up for acd_id (see acd_row).
    mutable int row_of_acd = -1;
    mutable int row_cached = 0;
    int acd_row() const;
    str acd_column(const str& column) const;
    void resume_music();
    void fade_music(int step);
};

// ---- queue states
void acd_add_last_wait(int acd, int64_t seconds, time_ms now);
void acd_log_line(int acd, int level, const str& text);

// ---- agents
resultset acd_resolve_agent_list(int domain, const str& text);
resultset acd_all_agents(int domain, int acd);
bool acd_is_agent(int account, int acd);
void acd_build_login_cache(int agent);
bool acd_agent_logged_in(int agent, int account);
bool acd_agent_logged_in_any(int agent);
resultset acd_agent_logged_in_acds(int agent);
bool acd_agent_login(int agent, int acd, bool check);
bool acd_agent_logout(int agent, int acd, bool minimum);
bool acd_agent_login_all(int agent);
bool acd_agent_logout_all(int agent, bool minimum);
void acd_record_login(int agent, int acd, const str& reason, bool login);
void acd_clear_cache(int domain);
void acd_forget_outbound_try(int agent);
void acd_migrate(int domain, int acd);

// ---- notifications and web data
str acd_calls_json(int acd);
void acd_watch_changes(int acd, int64_t connection, bool subscribe);
void acd_send_user_change(int acd);
void acd_push_event(int acd, int call, const str& state, const str& reason);
str acd_agent_csta_state(int agent, int recover);
str acd_agent_state_by_name(int domain, int acd, const str& name);
std::set<str> acd_waiting_callers(int acd);
resultset acd_managers(int acd);
str acd_meminfo();

// ---- availability
bool acd_agent_available(int call, int acd_row, const str& agent_name, int agent, int wrap_up);
bool acd_pool_condition_met(int domain, int acd, int call, const str& condition, const str& parameter);

// ---- selection and distribution
resultset acd_select_agents(int call, int acd, int domain);
bool acd_all_agents_unregistered(int acd);
bool acd_primary_agents_logged_out(int acd);
str acd_agent_names(const resultset& agents);

// ---- announcements
str acd_announcement_path(int acd, const str& index);
str acd_announcement_path_for_field(int acd, const str& field);
str acd_announcement_file(int domain, int acd_row, const str& index);
int64_t acd_estimate_waiting_time(int acd, time_ms reference);
str say_waiting_time(int64_t minutes, const str& language);

// ---- outbound lists
void acd_outbound_tick();
int acd_next_campaign_entry(int acd);
void acd_place_callbacks(int acd);
time_ms acd_last_served_queue_time(int acd);
void acd_close_queue(int acd, const str& destination);

// The registry row of the type "acd" (call_objects.h).
call_class acd_call_class();

// A queue's member lists as accounts: the extensions named, and the names
// that are no extension, as often as named. Right while the lists and the
// account tables are the same.
struct acd_candidates {
    int domain = 0;
    std::vector<str> lists;
    uint64_t users_generation = 0;
    uint64_t aliases_generation = 0;
    resultset agent_set;
    std::vector<str> strangers;
    // The queue's "usage" text as last read for the "idle" order: the ids it
    // names in order, and the agents of agent_set it does not name. Read
    // again only when the text differs, so a queue of hundreds of agents is
    // not split on every ringing stage.
    bool usage_read = false;
    str usage_text;
    std::vector<int> usage;
    resultset unlisted;
};

// Member list texts resolved to extensions (acd_resolve_agent_list) per
// domain: right while the account tables are the same, so emptied when
// they change (and when many texts piled up).
struct acd_resolved_lists {
    uint64_t users_generation = 0;
    uint64_t aliases_generation = 0;
    std::map<std::pair<int, str>, resultset> lists;
};

// The "usage" text a queue row was last given while the accounts stayed
// the same: every id in it was an extension when written and still is.
struct acd_usage_written {
    uint64_t users_generation = 0;
    str text;
    std::vector<int> ids;  // text's fields as numbers, in order
};

// A queue's "all_agents" as the extensions it names, in order, and the
// names that are no extension: right while the text and the account
// tables are the same.
struct acd_primary_list {
    int domain = 0;
    uint64_t users_generation = 0;
    uint64_t aliases_generation = 0;
    str text;
    std::vector<int> agents;
    std::vector<str> strangers;
};

// The process-wide containers of the queues (see the top of this file).
struct acd_state {
    std::map<int, time_ns> tried_outbound;            // agent -> last list offer
    std::map<int, resultset> user_logged_into;        // agent -> its queues
    std::map<int, std::set<int64_t>> acd_change_subs;  // queue -> watching connections
    std::map<int, std::vector<acd_cache_entry>> acd_cache;  // domain -> statistics answers, newest first
    std::map<int, acd_candidates> candidates;         // queue -> its resolved member lists
    acd_resolved_lists resolved_lists;
    std::map<int, acd_usage_written> usage_written;   // queue row -> its last "usage"
    std::map<int, acd_primary_list> primary_lists;    // queue -> its "all_agents" resolved
};
acd_state& acd_containers();

// The columns of the queue's rule n (1..5): its condition, parameter,
// colour and pool. Names made once: every event of a queue call reads
// them for each rule.
struct acd_rule_columns {
    const str& cond;
    const str& parm;
    const str& color;
    const str& pool;
};
const acd_rule_columns& acd_rule(int n);

// Split at every single blank, empty fields kept.
std::vector<str> acd_split_blanks(const str& text);
