#pragma once
// The call handler: the application of calls whose row has the type
// "attendant". It answers every call the exchange offers to an extension
// or to an auto attendant: greeting, menu, dial by name, ringing the
// destination, announcing the caller, forwarding, busy and no-answer
// handling, screening, and finally connecting the two parties.
//
// Like every call-object class it keeps nothing between events: the code
// that handles an event builds a call_handler on the stack over the call
// row, calls one method and lets the destructor write the changed cells
// back (one row-file write per event at most). A method that hands the
// call row to another application sets `call` to 0 so that nothing is
// written over the new owner's cells.
//
// Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

struct leg_response;
struct call_start;
class http_headers;

// The handler states, shared with the code that compares a call's "is".
namespace handler_state {
inline constexpr char welcome[] = "welcome";
inline constexpr char ask_extension[] = "ask_extension";
inline constexpr char wait_digits[] = "wait_digits";
inline constexpr char say_name[] = "say_name";
inline constexpr char noise[] = "noise";
inline constexpr char findapp[] = "findapp";
inline constexpr char ringing[] = "ringing";
inline constexpr char redirecting[] = "redirecting";
inline constexpr char busy[] = "busy";
inline constexpr char blocked[] = "blocked";
inline constexpr char no_answer[] = "no_answer";
inline constexpr char not_existing[] = "not_existing";
inline constexpr char name_not_existing[] = "name_not_existing";
inline constexpr char search_name[] = "search_name";
inline constexpr char select_name[] = "select_name";
inline constexpr char ask1[] = "ask1";
inline constexpr char ask2[] = "ask2";
inline constexpr char ask3[] = "ask3";
inline constexpr char ask4[] = "ask4";
inline constexpr char connected[] = "connected";
inline constexpr char ask_cb[] = "ask_cb";
inline constexpr char ask_cb2[] = "ask_cb2";
inline constexpr char callback_active[] = "callback_active";
inline constexpr char say_ip[] = "say_ip";
inline constexpr char say_ver[] = "say_ver";
inline constexpr char special[] = "special";
inline constexpr char pdenied[] = "pdenied";
inline constexpr char wait[] = "wait";
inline constexpr char ring_redirect[] = "ring_redirect";
inline constexpr char callback_added[] = "callback_added";
inline constexpr char action_pin[] = "action_pin";
inline constexpr char action_wrong_pin[] = "action_wrong_pin";
inline constexpr char action_thanks[] = "action_thanks";
inline constexpr char action_failed[] = "action_failed";
}  // namespace handler_state

// How long the callback offer ("ask_cb", "ask_cb2") waits for the caller's
// key before the call ends: the offer repeats while it waits, and over
// missing prompts it would otherwise hold a caller in silence for ever.
inline constexpr int offer_timeout_s = 30;

// "noise", "findapp", "ringing" or "redirecting".
bool is_ringing_state(const str& state);
bool is_connected_state(const str& state);

// Turns an existing call into a plain call-handler call on the leg (used
// when a leg is joined into a call that is neither a hunt nor a queue).
void convert_to_call_handler(int call, int leg);

struct call_class;
// The registry row of the type "attendant" (call_objects.cpp).
call_class attendant_call_class();

// A time-out that is not to be started.
constexpr int no_timeout = 100000;

class call_handler {
public:
    // leg 0: the call's own leg ("leg" of the row).
    call_handler(int call, int leg);
    ~call_handler();
    call_handler(const call_handler&) = delete;
    call_handler& operator=(const call_handler&) = delete;

    // The fields, loaded from the call row (see the constructor).
    str port_id;          // "id" of the caller's leg
    int call = 0;         // 0 after a hand-over: nothing is written back
    int leg = 0;          // the caller's leg
    int user = 0;         // "iu": the owning auto attendant, 0 on a plain call
    int domain = 0;
    int attendant = 0;    // the owner's row in "attendants"
    str state;            // first word of "is"
    str number;           // "i1" second word: the number dialled or typed
    int account = 0;      // "i1" first word: the destination being reached
    int alias = 0;        // "i1" third word: the user_alias row, 0 for none
    str name_matches;     // "i6"
    str recording;        // "i2": the caller's recorded name
    str redirect_number;  // "i3"
    str name_digits;      // "i4"
    str transfer_back_to; // "i5"
    int welcome_loops = 0;  // "i7"
    str orig_is, orig_i1, orig_i2, orig_i3, orig_i4, orig_i5, orig_i6, orig_i7;

    // -- object (call_handler.cpp)
    void answer();
    void answer_leg(int other_leg);
    bool has_door_url() const;
    bool is_call_answered() const;
    // account, number and alias from the text of "i1".
    void read_destination(const str& cell);

    // -- states and prompts (handler_states.cpp)
    void set_state(const str& name);
    str prompt_for_state();
    void play_prompt(const str& list);
    // The attendant's music at the level of the current state (also the
    // start of a call, whatever its first state).
    void set_attendant_music();
    str welcome_prompt();
    str menu_prompt();
    str callback_offer_prompt();
    str match_list_prompt();
    str address_prompt();

    // -- log prefix, redirection, mailbox hand-over (handler_redirect.cpp)
    str log_text(const str& text) const;
    void redirect(const str& to, const str& reason);
    bool is_caller_extension(const str& dialled) const;
    void ask_caller_name();
    void to_mailbox(const str& reason, int option = 0);
    // volume: in and out, the caller presets 100.
    void get_attendant_moh(str& source, str& start_position, int& volume);

    // -- arrival rules (arrival_rules.cpp)
    bool check_attendant_redirects();
    void set_first_language();

    // -- cell phones (cell_phones.cpp)
    bool check_cell_phone_caller();

    // -- starting (handler_start.cpp)
    // What every entry does first: the timing phase ends, the other legs are
    // hung up with 486, the call's timers are cancelled, call state "idle".
    void reset_entry();
    void start(int to_account, bool check_cell, int via_alias);
    // number = name; the texts of an earlier dialogue emptied.
    void start_over(const str& name);
    void restart(const str& name, bool check_cell);
    void enable_fax_detection();
    // Call state "connected", "wait" or "welcome", and the talk phase;
    // was_connected: the call state before the entry's reset.
    void enter_greeting(bool was_connected);

    // -- intercom and cell-phone calls (handler_intercom.cpp)
    // Intercom to the extension called name: only its registered phones
    // that are free, no app and no phone whose User-Agent the setting
    // no_intercom names ring; a single one with the intercom ring tone.
    void ring_registrations(const str& name);
    // Rings every cell phone of the extension called name that takes
    // outgoing calls ("out" not "false") through the trunks.
    void call_cell_phones(const str& name);

    // -- busy, unavailable and blocked (handler_outcomes.cpp)
    void on_busy();
    void on_unavailable();
    void on_blocked();
    void end_unreached(const str& state_name, int code, const str& reason);
    void mark_missed();
    void hangup_busy();
    void transfer_back();
    void drop_ringing_legs();

    // -- offering (handler_offer.cpp)
    void offer_call();
    void dial_extension(const str& typed);
    void offer_to_extension();
    // True when the spam policy took the call.
    bool screen_spam(const str& caller_ext_text);

    // -- called-leg responses and screening prompt (leg_answers.cpp)
    void on_ringing(const leg_response& response);
    void on_leg_failure(int code, const leg_response& response, const str& contact, const str& extra);
    bool on_leg_answer(const leg_response& response, bool internal);
    void on_leg_eof(const str& leg_port);
    str screening_prompt();
    void answer_leg_with_prompt(int other_leg, const str& prompts);
    void generate_answer(int other_leg, int code);
    // contact: the redirect to follow, empty when the failure is not one.
    void end_failed_attempt(int code, const str& contact, int ext, bool allow_orbit);

    // -- screening keys, hang-up, cell-phone split (screening.cpp)
    void on_leg_dtmf(const str& leg_port, const str& digits);
    void on_hangup(int hung_up_leg, int primary_leg);
    void add_caller_to_callback_list();
    void drop_recording();
    void split_cell_phone(int cell_leg);

    // -- digit evaluation and dial by name (handler_digits.cpp)
    // What the digits typed so far mean: "" wait for more, "c" connect to
    // `account` (0: no such number), "n" start name search, "s" let the
    // caller pick from `name_matches`, "m" the mailbox of `account`, "r"
    // redirect to `number`, "l" the language was switched. Only a '#'
    // terminator (the key just pressed) is special.
    str evaluate_extension_digits(char terminator);
    // The same for the name-search digits in `name_digits`.
    str evaluate_name_digits(char key);
    // Tests one menu option (its three attendant columns) against `number`;
    // partial: set when the option's input begins with `number`.
    bool match_menu_option(const str& input_column, const str& prompt_column, const str& code_column,
                           char terminator, bool& partial, str& verdict);
    // The caller may dial the digits: they name no extension, or one the
    // auto attendant may call.
    bool may_dial(const str& digits);

    // -- key input (handler_keys.cpp)
    // One key of the caller (a timed-out "press" timer hands in its key).
    void on_dtmf(const str& key);
    // seconds <= 0 cancels the call's "press" timer; otherwise it reports
    // key after that many seconds.
    void set_press_timer(int seconds, const str& key);
    void start_timer(const str& name, int seconds);

    // -- end of playback (handler_playback.cpp)
    void on_eof();
    void disable_fax_detection();
    // The attendant's "operator" timer after its "timeout" seconds, when
    // both are set.
    void arm_operator_timeout();

    // -- attendant actions and small helpers (handler_actions.cpp)
    // After the caller chose `account` (what was typed is in `number`; the
    // argument adds nothing to it): the offer, the attendant's action, or
    // the PIN that the action asks for first.
    void connect_or_action(const str& destination = str());
    // May the hunt list of the extension `account` ring along.
    bool is_hunt_condition_met();
    // The attendant's "action" for `account`; "action_failed" when it does
    // not fit. A "wakeup" runs only after the extension's PIN (state
    // "action_pin") or for a caller who may manage the extension.
    void run_action();
    void redirect_to_number();
    void clear_collected_dtmf(int owner);

    // -- timers, transfer return, refer and hold (handler_timers.cpp)
    void on_timer(const str& name, const str& argument);
    // True exactly in the state "connected".
    bool can_hold(bool primary_leg, bool hold);
    // extension: the account that transferred the call blindly.
    void on_refer(int extension);
    void schedule_hangup_timer();
    // "operator" in 1 s when the attendant has an operator, else "loopout"
    // in 10 s; nothing on a call without an auto attendant.
    void schedule_operator_or_loopout();
    // Rings the outside number as one more leg of the call for `account`
    // (the number is kept in `redirect_number`); false when placing the
    // call failed.
    bool dial_external(const str& to);
};

// Completion of the door-opening request (http_get_url): context is the
// name of the account that asked, status the HTTP status code.
class http_headers;
void door_opening_done(const str& context, const str& host, const str& resource, int status, const str& body,
                       const http_headers& headers);

// The music for a call-handler call held by the leg: the holding
// extension's own "moh" row when it belongs to the domain (or to all),
// else the domain's. volume: in and out (callers preset 100); music_id:
// the "mohs" row used, left alone when none.
void get_extension_moh(int leg, int domain, str& source, str& seek, int& volume, int& music_id);

// Called for "##" by the leg-event code: the leg's other party is parked
// and the leg gets the cell-phone menu.
void split_to_cell_menu(int domain, int call, int leg);
