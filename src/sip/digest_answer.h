#pragma once
// Answering a digest challenge (RFC 3261 22.2, RFC 2617) with stored
// credentials: the header that the request sent again carries. When the
// challenge offered qop "auth" the answer is kept in the call port (and,
// for a trunk's REGISTER, in the trunk) so that later requests carry a
// pre-computed answer with a rising nonce count.
//
// SIP timer thread, srv_run_mutex held.
#include <vector>

#include "core/str.h"

class sip_message;
struct call_port;
struct srv_trunk;

// The value answering the first Digest challenge among the values (a
// challenge naming an algorithm other than MD5 is passed over); "" when
// there is none. An empty realm in the challenge is the default realm.
// With qop "auth" offered, the answer state goes into the port of that
// index (0..1023) and, for REGISTER, into the trunk that sent the
// REGISTER of this Call-ID.
str answer_challenge_header(const str& header_name, const str& call_id, const std::vector<str>& challenges,
                            const str& default_realm, const str& method, const str& uri, const str& user,
                            const str& password, int port_index);

// Adds to the request an "Authorization" header answering a
// WWW-Authenticate challenge, or else a "Proxy-Authorization" header
// answering a Proxy-Authenticate one. False when neither list holds a
// challenge that can be answered; the request is then unchanged.
bool answer_challenge(sip_message& request, const std::vector<str>& www, const std::vector<str>& proxy,
                      const str& user, const str& password, int call_port);
// The same, for callers that hold the challenging response.
bool answer_challenge(const sip_message& response, sip_message& request, const std::vector<str>& www,
                      const std::vector<str>& proxy, const str& user, const str& password, int call_port);

// The pre-computed answer for a further request of the port or the
// trunk's next REGISTER: "" while no "auth" answer is stored; otherwise
// the nonce count rises by one first (the first such request uses 2).
str port_authorization(call_port& port, const str& method, const str& uri);
str trunk_authorization(srv_trunk& trunk, const str& method, const str& uri);
