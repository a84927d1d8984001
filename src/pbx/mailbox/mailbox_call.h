#pragma once
// The voicemail application: a call row of "cobjs" whose "type" is
// "mailbox". Like every call application it keeps no state between
// events: for one event a mailbox_call is built over the call row, one
// operation runs, and the destructor writes the changed columns back (each
// changed column once, the row saved once). Its state name lives in "is",
// the pending prompts in "if", the message list in "i1", typed digits in
// "i2", the counts in "i3", the current message in "i4", the playback speed
// in "i5" and the wrong PINs in "i6"; "iu" is the owner.
//
// PINs (the owner's, typed to log in, and a new one being set) are never
// kept in a call-row cell or a log line: the typed keys live in memory per
// call (mailbox_pins) and are compared in constant time.
//
// Control half, ctrl_run_mutex held; the object lives on one thread's stack.
#include <cstdint>

#include "core/str.h"

class mailbox_call {
public:
    // leg 0: the call's "leg".
    mailbox_call(int call, int leg);
    ~mailbox_call();
    mailbox_call(const mailbox_call&) = delete;
    mailbox_call& operator=(const mailbox_call&) = delete;

    // ---- Entries (mailbox_call.cpp)
    // owner: the caller is known to be the owner; greeting: the personal
    // greeting the caller chose, 0 for the default.
    void start(bool owner, int greeting);
    void start_fax();
    void start_with_message(const str& message);
    void start_greeting_recording();
    void start_name_recording();
    void start_message_recording();
    // After an attended transfer into the mailbox: the greeting again; false
    // outside the greeting states.
    bool replay_greeting();
    void redirect_external(const str& voicemail);
    // Sends the pending prompts to the leg; false when none were pending.
    bool send_prompts();
    void arm_inactivity_timer(int seconds);
    bool is_owner_local() const;
    bool is_hotel_owner_local() const;

    // ---- Prompts of the states (mailbox_prompts.cpp)
    str state_prompts(int greeting);
    int new_message_count();
    int saved_message_count();
    bool may_call_back(const str& number) const;
    void delete_unsent_messages();

    // ---- First state and message list (mailbox_call.cpp)
    void load_message_list();
    str first_menu_state();
    str initial_state(bool owner);

    // ---- State changes, playback ends, timers, hang-up (mailbox_events.cpp)
    void set_state(const str& new_state);
    void on_eof();
    void on_timeout(const str& name, const str& argument);
    void on_hangup();
    void read_message(bool drop);
    void finish_recording(int min_seconds);
    void release_message(int row);
    void receive_fax(bool answer_tone);

    // ---- Keys (mailbox_keys.cpp)
    void on_dtmf(const str& text);
    bool greeting_escape(char key);
    void stop_playback();

    const str& current_state() const { return state; }

private:
    void greeting(str& list, int greeting, bool record);
    void owner_name(str& list);
    void one_message(str& list);
    void dial_out(const str& number, bool tidy, bool fax_off, bool normalize, bool from_owner);
    void pin_key(char key);
    void owner_key(char key);
    void recording_key(char key);
    void reading_key(char key);
    void forwarding_key(char key);
    void send_list(const str& list);
    int current_message() const;
    int domain() const;
    int max_duration() const;
    void go_to_move_choice();
    void copy_or_move_prompts(const char* first, int target);
    str pin_key_of() const;

    int call;
    int leg;
    str leg_call_id;
    int owner;
    bool counts_loaded = false;
    str state, prompts, messages, digits, counts, speed;
    // The prompts as the log names them when they speak the new PIN back;
    // set by state_prompts, used once by send_prompts.
    str logged_prompts;
    int message = 0;
    int pin_failures = 0;
    // As read, to write back only what changed.
    str read_state, read_prompts, read_messages, read_digits, read_counts, read_speed;
    int read_message_row = 0, read_pin_failures = 0;
};

// The escape destination of the account: its "mailbox_escape", "-" for
// none, else the domain's; empty for none.
str get_mailbox_escape(int domain, int account);
// The account has cell numbers, its cell phone may be called for this
// caller now, and its "mb_offer_cell" (else the domain's) allows it.
bool may_offer_cell_phone(int domain, int account, const str& caller_number);
// The call's caller is one of the account's cell phones.
bool is_caller_cell_phone_of(int domain, int account, int call);
// The envelope (date, from, to) is read before a message.
bool is_play_envelope_on(int domain, int account);
// Messages flagged "deleted" go now.
void purge_deleted_messages(int account);
// The account's recorded name file reads as non-empty.
bool has_name_recording(int account);
// Stores the diversion of the call to the account with the reason:
// "<account uri>;reason=\"<reason>\"", saved.
void set_call_diversion(int call, int account, const str& reason);
// "dt" while the caller talks into the mailbox ("record"), else "dw".
str mailbox_state_phase(const str& state);
// "recordings/comment<row>.wav".
str message_comment_path(int row);
// "recordings/ringback<account>.wav".
str prompt_ringback_path(int account);

// The typed keys of a PIN entry, in memory per call (see above).
void mailbox_pin_forget(int call);
// Whether the key just typed on the call may be a digit of a mailbox PIN
// (the owner's, to log in, or a new one): such a key stays out of the log
// lines and the key history of the leg.
bool mailbox_key_is_secret(int call, const str& key);
