#pragma once
// What dialling hands the application it starts on a call: which entry of
// the application is meant and the values that entry takes. The class
// registry (call_objects.h) passes it to the `start` slot of the call's
// type; the call row already carries the type, owner ("iu") and alias row
// ("il") when the slot runs. Control half, ctrl_run_mutex held.
#include "core/str.h"

enum class call_start_kind {
    offer,          // "attendant": offer the call to `account` (alias row `alias`)
    auto_attendant, // "attendant": run the auto attendant (`attendant` set)
    intercom,       // "attendant": ring `text`'s registrations as an intercom call
    cell_phone,     // "attendant": call the cell phone of the account named by `text`
    external,       // "extcall": place the call to `text` ("" starts a calling-card dialogue)
    hunt,           // "hunt": start the hunt group with `text`
    mailbox,        // "mailbox": the mailbox of the owner, message `message`
    fax,            // "mailbox": receive a fax into the owner's mailbox
    conference,     // "conference"
    paging,         // "hoot"
    queue,          // "acd": put the call into the queue
    service_flag,   // "srvflag": the service-flag menu
    ivr_node,       // "ivrnode": start the node with the input `text`
    alert,          // "alert": the start step, which does nothing further
};

const char* call_start_kind_name(call_start_kind kind);

struct call_start {
    call_start_kind kind = call_start_kind::offer;
    int leg = 0;           // the caller's leg (the call's "leg"); 0 when none
    int account = 0;       // the account offered (offer); 0 otherwise
    int alias = 0;         // the "user_alias" row by which the account was found
    bool attendant = false;
    str text;              // the number, the hunt text or the IVR input
    int message = 0;       // the message number of a mailbox access
};

// Starts the application of the call's "type" through the registry with
// how. A type without a class, or whose class has no start yet, is logged
// and the call is hung up with 404 "Not Found", so that no caller is left
// waiting for an application that does not exist. False in that case.
bool start_call_application(int call, const call_start& how);
