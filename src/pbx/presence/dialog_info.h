#pragma once
// The dialogs of one watched account as presence sees them, and the
// "application/dialog-info+xml" document (RFC 4235) built from them.
//
// A dialog_list is a plain value: copies are deep and carry the cached body.
// Every NOTIFY is built from a copy, so what one subscriber is not allowed
// to see (an early state, a pickup target) never reaches the stored list.
// Control half, ctrl_run_mutex held; nothing here locks.
#include <cstdint>
#include <vector>

#include "core/str.h"

// One party of a dialog.
struct party_identity {
    str display;   // "" when none
    str identity;  // the party's SIP URI
    str target;    // a URI the watcher may call to pick up or retrieve, "" when none
    str tag;       // the SIP tag of the party's side, "" when none

    bool operator==(const party_identity& other) const = default;
};

enum dialog_state_code : int32_t {
    dialog_trying = 0,
    dialog_early = 1,
    dialog_confirmed = 2,
    dialog_terminated = 3,
};

struct dialog_info {
    str id;   // call row, leg row (CO lines), "dnd" or "1"
    str cid;  // Call-ID of the leg the dialog stands for
    str dir;  // "initiator", "recipient" or ""
    int32_t state = dialog_terminated;
    int32_t user = 0;  // whose call: decides who may see early and the targets
    party_identity remote;
    party_identity local;
    bool rendering = true;  // false: held or queued
    bool resume = false;    // the leg was on hold before
    // The build that made this dialog, 0 when not known. The builders of
    // long lists number each dialog they make anew: two dialogs with the
    // same nonzero number are copies of one build and read the same, so a
    // list compared at every change of any of its calls skips their
    // fields. Whoever edits a copy's fields sets it to 0.
    uint64_t made = 0;

    bool is_empty() const { return state == dialog_terminated && cid.is_empty(); }
    // user takes no part: it says who may look, not what is shown; made
    // takes no part either.
    bool operator==(const dialog_info& other) const;
    // Copies of one build: equal, user included, without reading a field.
    bool same_build(const dialog_info& other) const { return made != 0 && made == other.made; }
};

struct dialog_list {
    std::vector<dialog_info> dialogs;
    uint32_t version = 0;
    str body;  // cached dialog elements, "" when not built

    void bump_version()
    {
        version++;
        body = str();
    }
    void clear()
    {
        dialogs.clear();
        body = str();
    }
};

// A list's dialogs as a builder found them, borrowed from where it keeps
// them: valid until the next build of the same account.
using dialog_view = std::vector<const dialog_info*>;

// "trying", "early", "confirmed", anything else "terminated".
const char* dialog_state_word(int32_t state);
// Same dialogs in the same order; version and body are not compared.
bool dialog_lists_equal(const dialog_list& a, const dialog_list& b);
// The same for a list and a view.
bool dialog_list_matches(const dialog_list& list, const dialog_view& view);
// stored takes fresh's dialogs, and once more, as terminated, every dialog
// that vanished and was not terminated already. The version stays.
void merge_dialog_lists(dialog_list& stored, const dialog_list& fresh);
// The same, taking fresh's dialogs over instead of copying them.
void merge_dialog_lists(dialog_list& stored, dialog_list&& fresh);
// The same from a view. The stored dialogs are edited where they differ,
// not copied again: each copied field joins its block's ring.
void merge_dialog_view(dialog_list& stored, const dialog_view& view);
// The <local> or <remote> element, "" when both identity and display are empty.
str format_dialog_identity(const str& name, const str& display, const str& identity, const str& target,
                           bool rendering);
// The whole full-state document; fills list.body when it is empty.
str build_dialog_info_document(dialog_list& list, const str& entity);
// One NOTIFY to one subscription. list is the caller's copy: the early
// dialogs its subscriber may not pick up become confirmed without targets.
void send_dialog_notify(int account, int registration, dialog_list& list, const str& entity);
// Phones of the "fenk" family show only one dialog: the first ringing one.
void reduce_to_ringing_dialog(int registration, dialog_list& list);
// The URI of a "to" column (a name-addr) as text: the entity of a document.
str subscription_entity(int registration);
