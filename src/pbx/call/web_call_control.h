#pragma once
// Call control from web clients: the web interface and the browser phone
// place calls from the user's phone, send the other party of a call
// elsewhere, and ask the phone to answer, hold or resume. Legs are named by
// their SIP Call-ID. Every operation acts only for the account it is given
// (the session's own) and drops a request that does not fit the tables
// without a message. Control half, ctrl_run_mutex held.
#include "core/str.h"

// In the call of the leg: the newest live leg of the account, or with
// other_side set the newest live leg of anyone else; 0 when none.
int find_leg_of_call(int account, int leg, bool other_side);
// A click-to-dial call from the account with that address to the
// destination; an address without a domain part is looked up under
// "localhost". Placed only when the address names the session's account.
void websocket_click_to_dial(int session_account, const str& from_address, const str& destination);
// Blind transfer: the other party of the named leg's call is dialled to the
// destination and the account's own leg ends. Only for a call in which the
// account has a live leg, in the account's domain. from_address is carried
// for the channel's sake and not used.
void websocket_transfer(int account, const str& call_id, const str& from_address, const str& destination);
// Asks the account's phone on that call to answer.
void send_talk_notify(int account, const str& call_id);
// Asks the account's phone on that call to hold, or to resume when it is
// holding.
void toggle_hold_notify(int account, const str& call_id);
