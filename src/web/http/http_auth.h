#pragma once
// HTTP authentication of requests without a web session: Digest answers of
// phones (by MAC address), Basic credentials of phones, of extensions (their
// web password) and of domains (their provisioning password); the 401
// challenges, the one-use Digest nonces, and the slowdown that holds back
// the answers to failing clients.
//
// Main thread, ctrl_run_mutex held; the timers run in the job thread under
// the same lock and find their connection or nonce again by key.
#include <cstdint>
#include <map>

#include "core/str.h"
#include "core/timer.h"

class tcp_connection;

struct auth_challenge {
    str opaque;
    uint32_t nonce_count = 0;
    timeout expiry;
};

// The outstanding Digest challenges by nonce; each lives until it is used
// once or 8 seconds have passed.
extern std::map<str, auth_challenge>& http_challenges;
constexpr int challenge_seconds = 8;

// Checks the Authorization value of the request (its first word the method,
// the second the URI). account and domain are set as far as the check got;
// device tells whether a phone's MAC credentials matched.
bool check_http_authorization(tcp_connection& connection, const str& request, const str& authorization, int& account,
                              int& domain, bool& device);
// Counts the failure (weight) for the client, unless the request's Basic
// prelude counted it already, and answers 401 with a Digest or Basic
// challenge of the realm.
void send_auth_challenge(tcp_connection& connection, const str& realm, int weight, bool digest);
// Holds the connection's output back for that many seconds.
void slowdown(tcp_connection& connection, int seconds);
void resume_slowed_connection(int64_t id);
void expire_challenge(const str& nonce);
// The account text when that account belongs to the domain, else "".
str account_in_domain(const str& domain_text, const str& account_text);
