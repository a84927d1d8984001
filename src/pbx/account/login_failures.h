#pragma once
// Failed logins, by whatever route they come (the login form, REST
// sessions and Basic credentials, HTTP Digest and Basic of phones and
// provisioning, post.htm, the call-state and call-control links, SOAP,
// CSTA, LDAP binds, app logins): each counts twice. (A phone's MAC
// credentials and a domain's provisioning password are no account's: their
// failures count for the address only.)
//
// - For the client's address, toward its automatic black-listing
//   (net/blacklist.h): the failure is recorded for the address without its
//   port, so that a guesser's new connections add up.
// - For the account whose password was offered, whatever the address:
//   after setting login_lock_attempts failures (10; 0 turns this off)
//   within an hour, the account's password logins are refused on every
//   route for login_lock_seconds (60), twice as long at each further lock.
//   While it is locked even the correct password opens nothing (so
//   guessing from many addresses gains nothing) but does not count as a
//   failure; wrong passwords during the lock count without making it
//   longer, the first wrong one after it locks it again at twice the time.
//   An hour without a failure, a correct login or an administrator's lift
//   ends the count. A correct password that is refused a path or an action
//   is no failed login.
//
// The records are kept in memory only: a restart ends every lock.
//
// Main thread of the control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "core/ip_address.h"

class tcp_connection;

// Whose password a login offered.
struct login_account {
    enum kind_type : uint8_t { none, system_administrator, administrator, extension };
    kind_type kind = none;
    int id = 0;  // the row in "admins" or "users" (the account)

    static login_account system_admin() { return {system_administrator, 0}; }
    static login_account admin(int row) { return {administrator, row}; }
    static login_account user(int account) { return {extension, account}; }
    bool named() const { return kind != none && (kind == system_administrator || id > 0); }
    bool operator<(const login_account& other) const
    {
        return kind != other.kind ? kind < other.kind : id < other.id;
    }
};

// Records kept at most (the oldest unlocked give way).
constexpr int login_failure_max_accounts = 20000;
// The count runs over this window from its first failure.
constexpr int login_failure_window_s = 3600;
// No lock lasts longer.
constexpr int login_lock_max_s = 86400;

// The one counter of a failed login: from the peer (its port does not
// matter), with the weight toward the address's black-listing (16 makes
// one attempt, see get_dos_score), kind the text of the failure record
// ("HTTP", "PROV", "LDAP" ...), message its detail; and one failure of the
// account when the login named one (an unknown name counts for the address
// only).
void count_failed_login(const ip_address& peer, int weight, const login_account& account, const str& kind,
                        const str& message);
// The same for the connection's client, weighted by the host its request
// used (get_dos_score), kind "HTTP".
void count_login_failure(tcp_connection& connection, const login_account& account = login_account());

// The account's half alone, for a route whose address half is counted
// where it answers (the challenge that follows a failed HTTP Digest or
// Basic check counts the address).
void count_account_failure(const login_account& account);

// Whether the account's password logins are refused now. A route asks
// this of the account whose password held, and refuses the login as it
// refuses a wrong password when it is locked (logged once per refusal).
// The system administrator's right password from this machine (from, a
// loopback address) is never refused: whoever guesses from outside cannot
// shut out the one who can lift the locks.
bool login_locked(const login_account& account, const ip_address& from = ip_address());
// The account logged in with its password: its count ends.
void login_succeeded(const login_account& account);

// A route's password decision in one: the password held and the account
// is not locked (the count ends); else false, and a wrong password counts
// as count_login_failure does.
bool password_login(tcp_connection& connection, const login_account& account, bool password_holds);

// The accounts with failures as a JSON array of {"account","failures",
// "locked"} ("locked": seconds the lock still lasts, 0 for none).
str login_failures_json();
// An administrator lifts the lock and forgets the count of the account
// named as login_failures_json names it; false when it has none.
bool lift_login_lock(const str& name);
// The name of an account in those reports: the extension's address, the
// administrator's name (with "@" and the domain for a domain's), the
// system administrator's user name.
str login_account_name(const login_account& account);
// Records kept; forgetting all of them (tests).
int login_failure_records();
void clear_login_failures();
// The time the counting takes as now (tests; 0 for the clock).
extern time_ns login_failures_clock;

// 4 for the name of a tenant domain, 16 for anything else (an address, an
// unknown name, the default domain).
int get_dos_score(const str& host);
