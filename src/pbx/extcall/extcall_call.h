#pragma once
// The call object of calls placed to outside numbers (type "extcall"):
// the caller's dialogue before and while the number is tried, and the
// events of the call's legs.
//
// Built for one event over the call row, one method runs, and the
// destructor writes the changed working texts back: no cell write when
// nothing changed, one row-file write when anything did. A method that
// hands the call row to another application sets `call` to 0.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

struct call_class;

class extcall_call {
public:
    // leg 0: the call's own leg ("leg" of the row).
    extcall_call(int call, int leg);
    ~extcall_call();
    extcall_call(const extcall_call&) = delete;
    extcall_call& operator=(const extcall_call&) = delete;

    // "i3" as it is written back: the number, then a blank and the numbers
    // still to try when there are any.
    str numbers_text() const;

    // -- the dialogue (extcall_dialogue.cpp)
    // number empty: the caller is asked for it (calling cards, DISA).
    void start(const str& to);
    void start_pin_entry();
    void start_number_entry();
    void dial(const str& to, const str& extra);
    // One attempt; false when no way was found (codes 1, 2, 4).
    bool place_call(const str& to, int start_preference, bool cell_phone);
    void set_state(const str& new_state);
    // Enters a state without the phase change and timers of set_state.
    void enter_quietly(const str& new_state);
    str get_state_prompts() const;
    bool play_next_prompt();
    void stop_prompt();
    bool is_answered() const;
    void hang_up();

    // -- the events (extcall_events.cpp)
    void on_hangup(int hung_up_leg, int primary_leg);
    void on_prompt_end();
    void on_dtmf(const str& key);
    void on_timeout(const str& name, const str& argument, int timer_leg);
    void on_provisional_response(bool has_sdp, const str& early_media);
    void on_answer();
    void on_failure_response(int code, const str& reason, const str& failed_port, const str& extra);
    void on_hold();

    // -- the answers of the calling-card service (calling_card_answers.cpp)
    void on_calling_card_login(bool found, const str& credit, const str& card_pin, const str& from);
    void on_calling_card_credit(const str& destination, int seconds, const str& from);

    str port_id;       // "id" of the leg
    int call = 0;
    int leg = 0;
    int user = 0;      // "iu": the calling account, 0 for none
    int domain = 0;
    str state;         // "is"
    str prompts;       // "if": prompt words still to play
    str user_name;     // "i1"
    // "i2": never the PIN itself. "@<account row>" while that account's PIN
    // is due (read from the account when compared), "$card" while a calling
    // card's PIN is due (held in memory, calling_card_answers.h), "!" once
    // the call has used up its tries, empty when no PIN is asked.
    str pin;
    str number;        // first word of "i3"
    str i5;
    str digits;        // "i6": keys collected so far
    str number_tail;   // "i3" after its first word: numbers to try next
    str orig_is, orig_if, orig_i1, orig_i2, orig_i3, orig_i5, orig_i6;
};

// The registry row of the type "extcall" (call_objects.h).
call_class extcall_call_class();

// The "cmc" of the address-book entry of the number, empty when none.
str get_adrbook_cmc(int domain, int account, const str& number);
// The autodial rule of a calling card on the keys so far: '#' dial now,
// 'T' dial when no key follows for 5 seconds, ' ' wait.
char get_autodial_decision(const str& digits, const str& rule);
// Whether the client-matter code is acceptable for the account's domain.
bool is_valid_cmc(int account, const str& code);

// How long an entry state waits for a key before the call ends, and the
// name of its timer.
inline constexpr int extcall_input_timeout_ms = 60000;
inline constexpr const char* extcall_input_timer = "input-timeout";
