#pragma once
// Who sends an incoming INVITE and where a trunk call goes: the source,
// domain, calling account and caller of the call, and the destination of a
// call that came in on a trunk. Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "sip/name_addr.h"

struct incoming_call_event;

struct incoming_identity {
    int domain = 0;
    int user = 0;   // the calling account
    int trunk = 0;  // "trunks" row
    bool loopback = false;
    name_addr caller;
    str source;  // "pai", "ppi", "rpi", "from" or "extension"
};

struct trunk_destination {
    int domain = 0;
    int account = 0;
    int alias = 0;  // the alias row by which the account was found
    str number;
};

incoming_identity identify_incoming_call(const incoming_call_event& call);
trunk_destination find_trunk_destination(int trunk, const name_addr& request_uri, const name_addr& to,
                                         const name_addr& from, const name_addr& diversion);
