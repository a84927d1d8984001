#pragma once
// The SIP state of a call leg: command 65 (control half to server half)
// sets the response code a leg is in, its prompts, its conference room and
// a few media marks; event 18 tells the control half that a leg ended and
// event 16 that its port was released.
//
// Threads: set_leg_dialog_state and the event handlers run in the control
// half (main or job thread, ctrl_run_mutex held); soap_dialog_state_set runs
// in the SIP timer thread with srv_run_mutex held. A command whose prompts
// must first be prepared is posted later, so a command posted after it that
// needs none can overtake it.
#include "core/str.h"

// What command 65 tells the server half of one leg. Callers name the
// fields they give (designated initialisers); the others keep the value
// given here (every member has one, so that -Wextra does not warn of the
// fields left out).
struct leg_dialog_state {
    // The leg's port number or, when the leg has no port yet, its Call-ID.
    str port{};
    // The prompts to play, as the prompt gate resolves them; "" plays none.
    str play_list{};
    // Play the list again and again.
    bool loop = false;
    // Tell the control half when the list has played.
    bool report_end = false;
    // Keep the prompts' audio cached for an hour after their last use
    // rather than a minute (prompts that many calls play).
    bool cache = false;
    // The conference room the port mixes into; "" for none.
    str conference_room{};
    // The SIP response code the leg is in; above 1000 asks for "completed
    // elsewhere".
    int code = 0;
    str reason{};
    // The port is still heard while its conference is muted (a moderator).
    bool talk_when_muted = false;
    // The other leg's port, whose SDP and proxy mode this port takes; "" for
    // none.
    str partner_port{};
    // What the log names in place of the prompts, for a list that speaks a
    // secret back (a new PIN); "" logs the prompts themselves.
    str logged_list{};
};

// Builds command 65 for the leg (row of "legs"; 0 for none) and hands it to
// the prompt gate. Also keeps the leg row's "code", "connect" and state, and
// starts the call's packet capture when the account or trunk asks for it.
void set_leg_dialog_state(int leg, const leg_dialog_state& dialog);

// Command 65's handler. SIP timer thread, srv_run_mutex held.
void soap_dialog_state_set(const str& value);

// Event 18 with the port named by text (a Call-ID when the server half has
// no port for it) and no quality report. Server half.
void out_hangup_text(const str& port_text, const str& reason);

// The control-side handlers of events 18 and 16. Job thread,
// ctrl_run_mutex held.
void on_hangup_event(const str& value);
void on_port_erased(const str& value);
