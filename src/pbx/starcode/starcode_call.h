#pragma once
// The star-code application: a call row of "cobjs" whose "type" is
// "starcode". A user dialled a feature code (or another application handed
// one over); the recogniser acts on it and answers a state, whose prompts
// the object plays item by item; the dialog states take further keys.
//
// Like every call application the object keeps nothing between events: it
// is built over the call row for one event, one method runs, and the
// destructor writes back the columns that changed ("is", "if", "i1" to
// "i5"), the row saved once. An object whose call is 0 is detached: the
// call went to another application and nothing is written over its cells.
//
// Columns: "is" the state, "if" the prompts still to play, "i1" the typed
// input or the recogniser's argument, "i2"/"i3" dialog values, "i4" when
// the state was entered ("%d.%03d"), "i5" a per-dialog flag, "iu" the user.
// PINs typed on the phone never reach a cell (see starcode_pins.h).
//
// Control half, ctrl_run_mutex held; the object lives on one stack frame.
#include "core/str.h"

class starcode_call {
public:
    explicit starcode_call(int call);
    ~starcode_call();
    starcode_call(const starcode_call&) = delete;
    starcode_call& operator=(const starcode_call&) = delete;

    // ---- Entry and playback (starcode_call.cpp)
    // Runs the recogniser on the dialled text and plays its answer (or
    // hands the call to the mailbox).
    void process(const str& dialled, bool pin_checked);
    // Enters a state: call phase, entry time, its prompts started.
    void set_state(const str& new_state);
    // Plays the first pending prompt item; false when none is left.
    bool play_next_prompt();
    void on_eof();
    // 200 "Ok" with nothing to play: stops the prompt that is playing.
    void answer();
    // Ends the call with 486 "Busy Here".
    void hangup();
    void on_hangup(int hung_leg, int primary_leg);
    bool on_hold() const { return true; }
    // Whole seconds since the state was entered.
    int64_t seconds_in_state() const;

    // ---- Prompts of the states (starcode_prompts.cpp)
    str state_prompts();

    // The row, 0 once detached.
    int call = 0;
    int leg = 0;
    int user = 0;
    int domain = 0;
    str state, input, value2, value3, entered, flag5, prompts;

    void detach() { call = 0; }
    str language() const;

private:
    int loaded_call = 0;
    str read_state, read_input, read_value2, read_value3, read_entered, read_flag5, read_prompts;
};

// The entry of a dialled code on the call (type "starcode" and its user
// already set by the caller). pin_checked: the user has proven who they are
// (the recorder asks no PIN then).
void process_star_code(int call, const str& code, bool pin_checked);

// A DTMF key on a star-code call (starcode_dialog.cpp).
void star_code_dialog(starcode_call& object, const str& key);

// The action keyword for a dialled code (starcode_recogniser.cpp); acts on
// the codes that need no further input at once. May change i1 to i3, the
// user and (to 0) the call of the object.
str recognize_star_code(starcode_call& object, const str& dialled, bool pin_checked);

// "$a/bi_press_<key>.wav space10" after the prompt.
str append_press_prompt(const str& key, const str& prompt);
// The n-th (from 0) blank-separated entry of an extension's "callback"
// setting; empty for other accounts or when there is none.
str get_extension_callback_number(int account, int n);
