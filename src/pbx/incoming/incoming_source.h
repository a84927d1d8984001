#pragma once
// Who sends an incoming INVITE and where a trunk call goes: the source,
// domain, calling account and caller of the call, and the destination of a
// call that came in on a trunk. Control half, ctrl_run_mutex held; nothing
// is kept between calls but the identity the check of an INVITE leaves for
// the intake of the same call. Nothing found is no error: the results stay
// 0 or empty and the incoming-call path decides what to answer.
#include <memory>

#include "core/str.h"
#include "net/sip/name_addr.h"

struct incoming_call_event;

struct incoming_identity {
    int domain = 0;
    int user = 0;   // the calling account
    int trunk = 0;  // "trunks" row
    bool loopback = false;
    // The calling account is known only by the caller's number (a cell
    // phone the domain trusts): the caller may be offered a PIN prompt or
    // a call back, never a dial tone or the account's rights.
    bool caller_id_only = false;
    name_addr caller;
    str source;  // "pai", "ppi", "rpi", "from" or "extension"
};

struct trunk_destination {
    int domain = 0;
    int account = 0;
    int alias = 0;  // the alias row by which the account was found
    str number;
};

// The source of an INVITE: the loopback trunk (domain by the To's global
// number or the request URI's host), a trunk with an address ("aadr"), an
// extension named by the caller, or any other trunk, in that order.
incoming_identity identify_incoming_call(const incoming_call_event& call);
// The same for a record as read from its event (read_incoming_call_fields)
// and unchanged since, as the events bring it: its fields are the
// identities as reported, so the event is not read again.
incoming_identity identify_reported_call(const incoming_call_event& call);
// The same for the check of a new INVITE; the identity is kept for the
// intake of the call and is valid until the next check or its hand-over.
const incoming_identity& identify_checked_call(const incoming_call_event& call);
// The identity the last check worked out, handed over once to the intake
// of the same call while the fields it was worked out from and the tables
// and settings it read are unchanged; null otherwise (then the intake
// identifies the caller itself). Never for a loopback or global trunk call.
std::unique_ptr<incoming_identity> take_checked_identity(const incoming_call_event& call);
// For a trunk: its domain (a global trunk's through the destination
// search), the caller as its "from_source" says and the account behind the
// caller's number.
incoming_identity identify_trunk_call(int trunk, const incoming_call_event& call);
// The destination of a call from the trunk by its "dial_extension": "!"
// searches the default destination, anything else is a list of rewrite
// rules (empty: the called number itself).
// request_user, when given, is the user part of request_uri (the number of
// a "tel" URI), known to the caller: the request URI is then not read for it.
trunk_destination find_trunk_destination(int trunk, const name_addr& request_uri, const name_addr& to,
                                         const name_addr& from, const name_addr& diversion,
                                         const str* request_user = nullptr);
// The caller of a trunk call and the header it came from ("pai", "ppi",
// "rpi" or "from"); the record's display name, when set, replaces its own.
name_addr get_trunk_caller(int trunk, const incoming_call_event& call, str& source);
// The caller of a call from an extension: the From, or the
// P-Preferred-Identity when the setting ext_field asks for it.
name_addr get_user_caller(const incoming_call_event& call);
// The account behind a trunk caller's number: an account of the domain
// whose cell phone it is (only when the domain trusts caller IDs), or a
// Microsoft Teams extension on a Teams trunk; 0 when none. by_cell_phone
// tells which (may be null).
int find_trunk_caller_account(int domain, const str& caller_user, int trunk, bool* by_cell_phone = nullptr);
