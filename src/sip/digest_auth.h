#pragma once
// Digest authentication (RFC 2617 with MD5, RFC 3261 22) of the requests
// the server half receives: nonces, 401 challenges, 403 refusals and the
// check of Authorization values. The answering side, for requests the
// server half sends, is sip/digest_answer.h.
//
// Every owner that challenges keeps its own nonce store: a call port, a
// registration, a trunk, a publication. A nonce is issued with each 401
// that carries a challenge and ends when it is used without qop, when a
// qop answer breaks the cnonce or nonce-count rule, when the store is
// trimmed, or with its owner. No log lines: refusals are SIP responses.
//
// SIP timer thread, srv_run_mutex held.
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "core/str.h"

class sip_message;
struct call_port;
struct srv_trunk;

// Nonce text -> (cnonce, nc), both empty while the nonce is unused.
using str_pair_map = std::map<str, std::pair<str, str>>;
// (user, password) pairs, in the order they are tried.
using credential_list = std::vector<std::pair<str, str>>;

// A store holds at most this many nonces plus the one just issued.
constexpr size_t nonce_store_limit = 256;

// 32 and 8 lower-case hex digits from the secure source.
str make_nonce();
str make_cnonce();

// Whether one Authorization value proves the password. nonce_known tells
// whether its nonce was in the store (left as it was when the value names
// another user or another URI). A nonce without qop is used up by the
// check; a qop answer must keep its cnonce and raise its nc, else the nonce
// is forgotten.
bool check_authorization(const str& value, const str& method, const str& request_uri, const str& realm,
                         const str& user, const str& password, str_pair_map& nonces, bool& nonce_known);

// The Request-URI as the client saw it (the text of the request line of a
// received request), which a digest "uri" must repeat.
str request_uri_text(const sip_message& request);

// Removes the smallest keys (byte order) until the store has room, then
// adds a fresh nonce and returns it.
str issue_nonce(str_pair_map& nonces);

// false: the request may pass; true: it was refused or challenged (a 401
// or 403 was sent). An out-of-dialog MESSAGE from an unproven sender is
// challenged against its account's policy (sip/message_senders.h).
bool challenge_request(sip_message& request, str_pair_map& nonces, const str& realm, const str& user,
                       const str& password);
bool challenge_request_any(sip_message& request, str_pair_map& nonces, const str& realm,
                           const credential_list& credentials);
// An address restriction ("address/bits" entries, blank separated; empty:
// none). A listed source marks the request authenticated; any other gets
// 403. True when the 403 was sent.
bool check_auth_addresses(sip_message& request, const str& addresses);

// A REGISTER or SUBSCRIBE against the registration's restriction, realm,
// credentials and nonce store (what srv_registration::authenticate runs).
bool authenticate_registration(sip_message& request, str_pair_map& nonces, const str& check_addresses,
                               const str& check_realm, const credential_list& credentials);
// An out-of-dialog MESSAGE from a trunk, against the trunk's user and
// password; the realm is the host of the Request-URI.
bool authenticate_trunk_message(srv_trunk& trunk, sip_message& request);
// A PUBLISH against the publication's user, password and nonce store.
bool authenticate_publish(str_pair_map& nonces, const str& user, const str& password, sip_message& request);

// The text in double quotes with a backslash before every byte outside
// 35..91 and 93..126 (blank, '!', '"', '\', control bytes, bytes >= 127).
str quote_with_backslashes(const str& text);
