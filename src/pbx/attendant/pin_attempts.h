#pragma once
// PIN entry by telephone keys, kept in memory only: the keys typed so far
// never reach a call row or a log. An entry belongs to one call (named by
// the caller's own key, e.g. the call row and its Call-ID) and is checked
// against the PIN of an account.
//
// A PIN is compared in constant time, and only when the caller ends it with
// "#" or has typed as many digits as it has; a wrong entry is reported only
// on "#" or once the caller typed more than 3 digits and more than the PIN
// has, so the answer never tells the length before that. Three wrong
// entries in one call end the entry for good; five wrong entries for one
// account within 10 minutes, from any calls, lock that account's PIN for
// 15 minutes (logged). A right PIN ends the account's count.
//
// Both lists are bounded: calls idle for 10 minutes and accounts without a
// recent failure or lock are dropped, and when a list is full its oldest
// entry goes. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

enum class pin_result {
    incomplete,  // keep collecting
    right,       // the PIN was typed; the entry is gone
    wrong,       // a wrong PIN; the caller may try again
    wrong_final, // the third wrong PIN of the call
    locked,      // the account's PIN is locked; nothing was compared
};

// Adds a key ('0' to '9', or '#' to end the entry) to the call's entry and
// says what the entry is now. An empty PIN never matches. now_ms: the
// wall-clock time in milliseconds.
pin_result pin_entry_key(const str& call_key, int account, const str& pin, char key, uint64_t now_ms);
// Forgets the keys typed so far in the call (the caller starts again); the
// call's wrong entries are still counted.
void pin_entry_restart(const str& call_key);
bool is_pin_locked(int account, uint64_t now_ms);
// A wrong PIN typed for the account outside an entry of this module (the
// mailbox's own PIN entry): it counts toward the account's lock.
void pin_failure(int account, uint64_t now_ms);
// The account's PIN was typed right (outside an entry of this module): its
// wrong PINs so far no longer count toward a lock.
void pin_success(int account);
// The two texts compared in time that depends only on their lengths.
bool pin_equals(const str& typed, const str& pin);
// Tests: forget everything.
void pin_attempts_clear();
