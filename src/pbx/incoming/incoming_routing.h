#pragma once
// The routing and set-up of an incoming call that passed the intake.
// Control half, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "net/sip/name_addr.h"

struct incoming_call_event;
struct incoming_identity;

// Identifies the caller again from the record (a rewritten caller is seen)
// and routes the call.
void process_incoming_call(incoming_call_event& call, const str& score, const str& melody);
// The same with the domain, calling account, trunk and loopback flag that
// were decided before (when the call was authenticated and taken in): only
// the caller as shown is identified again, so a rewritten or looked-up
// caller can never turn a trunk call into a call of an account.
void process_identified_call(incoming_call_event& call, const incoming_identity& decided, const str& score,
                             const str& melody);
// The same for a record still as decided was identified from it: the
// caller identified again would be decided's own, so it is taken as is.
void route_identified_call(incoming_call_event& call, const incoming_identity& decided, const str& score,
                           const str& melody);

// The intake of handle_incoming_call once the caller is identified: the
// caller checks, the unknown caller's rewrite, the address book and spam
// screening, then the routing.
// identity_is_fresh: identity is what identify_incoming_call gives for the
// record as it is, so a record the intake leaves unchanged is routed
// without identifying its caller again.
// The identity is taken by value: the one worked out for the call is
// moved in, not copied.
void take_in_incoming_call(incoming_call_event& call, incoming_identity identity, bool identity_is_fresh = false);

// What the routing found and the set-up works with.
struct incoming_route {
    int domain = 0;
    int user = 0;
    int trunk = 0;
    bool loopback = false;
    // The user is known only by the trunk caller ID: it may be offered a
    // callback or a PIN prompt, never the account's dial plan or rights.
    bool caller_id_only = false;
    name_addr caller;
    // The user part of caller (the number of a "tel" URI), kept with it.
    str caller_user;
    name_addr to;
    // The texts of caller and to (get_text) are what to_text prints of them.
    bool caller_as_printed = false;
    bool to_as_printed = false;
    name_addr diversion;
    name_addr caller_shown;
    name_addr to_shown;
    // The shown addresses are the caller and the To as they were when the
    // routing took them (no address book applies): their texts are the same,
    // and caller_shown and to_shown are left empty.
    bool shown_as_is = false;
    int dial_plan = 0;
    str destination;
    int called_account = 0;
    bool emergency = false;
    int co_line = 0;
};

// The second half: the call and leg rows and the hand-off. score is the
// caller's classification, melody the ring melody.
void set_up_incoming_call(incoming_call_event& call, incoming_route& route, const str& score, const str& melody);

// Answers the port of an incoming call that has no leg row yet.
void answer_incoming_port(const str& port, int code, const str& reason);

// The History-Info entries of the leg: the received entries, and the
// request URI as a further entry (index "1", or the last index with ".1")
// unless the last entry already names it. Joined with single blanks.
str incoming_history_text(const std::vector<str>& entries, const sip_uri& request_uri);
// The "cobusy" text of a trunk as a SIP answer: code 400..699, else 500;
// an empty reason is "Line Unavailable".
void parse_cobusy(const str& text, int& code, str& reason);

// The user part that the rewrite_anonymous pattern gives an unknown caller:
// each "X" or "x" takes the digit of the counter at its place, the counter
// written with as many digits as the pattern has characters (only its low
// digits when it is longer).
str rewrite_anonymous_user(const str& pattern, int64_t counter);
// The counter value the next rewrite uses (tests set it).
int64_t next_anonymous_counter();
void set_anonymous_counter(int64_t value);

// The trunk's "stir" rules (a JSON object with "default" and "mapping"):
// the score they give, and the caller's user part without its parameters
// once a "verstat" parameter was seen.
void apply_stir_rules(const str& stir, name_addr& caller, str& score);
