#pragma once
// The busy-lamp state behind a star code (do-not-disturb, call forwarding,
// agent log-in, message waiting, a CO line or intercom in use) per account,
// and the telling of the key's subscribers. Built in
// pbx/presence/star_code_states.cpp. Control half, ctrl_run_mutex held.
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"
#include "pbx/presence/dialog_info.h"

// Sets the key's state; a change NOTIFYs the key's subscribers and
// recalculates the account's dialog state. Repeating a state does nothing.
void set_star_code_dialog_state(int account, const str& code, bool on);
// The key's state to every subscriber (registration 0) or to the one new
// subscription; a key never set gets its first state from the account.
void notify_star_code_subscribers(int account, const str& key, int registration);

struct star_code_state {
    int32_t state = 0;  // 0 off, 2 on
    dialog_list list;
};
// account -> key -> state; entries live until the process ends.
extern std::map<int, std::map<str, star_code_state>> star_code_states;

// Tests: the latest set_star_code_dialog_state calls, in order (the real
// work is done as well; note_recent_call keeps the list bounded).
struct star_code_lamp_record {
    struct change {
        int account = 0;
        str code;
        bool on = false;
    };
    std::vector<change> changes;
};
extern star_code_lamp_record star_code_state_calls;
