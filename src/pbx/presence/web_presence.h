#pragma once
// Presence events for the browser clients on WebSocket connections: who
// watches which busy lamp, DND, chat and message-waiting state and which
// call lists, the JSON texts, and their sending.
//
// The maps hold WebSocket connection ids. A closed connection is dropped
// lazily: its id stays until the next event for what it watched finds it
// gone. Call-state events are folded per domain: the first goes out at once,
// later ones within 1000 ms wait for the hold-off timer (job queue).
// Control half, ctrl_run_mutex held; nothing here locks.
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/str.h"
#include "core/timer.h"
#include "pbx/presence/dialog_info.h"

// BLF detail levels.
enum blf_level : int32_t {
    blf_none = 0,
    blf_state = 1,         // state only
    blf_name = 2,          // state with name and number
    blf_pickup = 3,        // also the Call-ID of ringing calls
};

extern std::map<int, std::set<int64_t>> user_call_subscriptions;
extern std::map<int, std::set<int64_t>> domain_call_subscriptions;
extern std::set<int64_t> system_call_subscriptions;
extern std::map<int, std::set<std::pair<int64_t, int32_t>>> blf_sockets;
extern std::map<int, std::set<int64_t>> dnd_sockets;
extern std::map<int, std::set<int64_t>> mwi_sockets;

struct call_state_holdoff_record {
    bool pending = false;
    timeout timer;
};
extern std::map<int, call_state_holdoff_record> call_state_holdoff;

// Subscriptions; the WebSocket command handler checks the rights first.
void set_user_call_subscription(int domain, int account, int64_t connection, bool on);
void set_domain_call_subscription(int domain, int64_t connection, bool on);
void set_system_call_subscription(int64_t connection, bool on);
// Accounts of other domains are refused (logged) unless the connection's
// session is a system administrator's.
void set_blf_subscription(int64_t connection, int domain, int own_account, const std::vector<int>& accounts,
                          bool on);
bool has_call_subscription(int account);

// Senders.
void send_blf_update(int domain, int account, const dialog_list& list);
void send_dnd_blf(int domain, int account);
void send_chat_blf(int domain, int account);
void send_mwi_blf(int domain, int account);
void send_system_call_state();
void send_call_state_event(int domain);
// The account's user-state text to the domain's notification URLs (only
// extensions and park orbits).
void post_user_state_event(int account, int domain);
void call_state_holdoff_expired(int domain);

// Texts.
str build_blf_json(int domain, int account, const dialog_list& list, int32_t level);
str get_blf_json(int domain, int account, int32_t level);
str build_call_state_json(int domain);
str build_user_state_json(int account, int domain);

// Forgets every watch and hold-off (tests).
void clear_web_presence();

// The sizes of the presence maps as a JSON object ("{}" when all are empty).
str presence_map_sizes();
