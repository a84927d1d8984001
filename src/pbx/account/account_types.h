#pragma once
// Account types and the searches for enabled accounts. An account's "type"
// cell names its per-type table; the tests compare it byte for byte. Read
// with ctrl_run_mutex held; nothing is written or kept between calls.
#include <cstdint>

#include "core/str.h"
#include "db/resultset.h"

class name_addr;

// Where an account can be reached now. push_registrations are those of
// registrations whose Call-ID is also a push token, so they never count on
// their own. Copies share the sets' bodies, as resultset copies do.
struct contact_lists {
    resultset registrations;       // "registrations" rows: SIP and WebRTC
    resultset teams_accounts;      // the "users" row when reached through Teams
    resultset push_tokens;         // "fcmregs" rows no live WebRTC registration serves
    resultset push_registrations;  // "registrations" rows

    bool is_empty() const
    {
        return registrations.is_empty() && teams_accounts.is_empty() && push_tokens.is_empty();
    }
    int64_t count() const { return registrations.size() + teams_accounts.size() + push_tokens.size(); }
};

// False for account 0 and for a missing row.
bool is_extension(int account);
bool is_attendant(int account);
bool is_callingcard(int account);
bool is_hunt(int account);
bool is_hoot(int account);
bool is_srvflag(int account);
bool is_ivrnode(int account);
bool is_alert(int account);
bool is_acd(int account);
bool is_conference(int account);
bool is_orbit(int account);

// "users" rows whose column(s) hold the value(s) and whose "disabled" cell
// is not exactly "true", ascending.
resultset find_enabled_accounts(const str& column, const str& value);
resultset find_enabled_accounts_2col(const str& column1, const str& value1, const str& column2,
                                     const str& value2);

// Both the "ext" and the "trunk" cells of the "legs" row are set.
bool leg_has_extension_and_trunk(int leg);
// Current registrations of the domain's enabled extensions (Teams and push
// tokens not counted).
int count_domain_contacts(int domain);

// A keep time ("4w", "2h", "90") in seconds; lower-case units s, m, h, d, w;
// 0 for an empty text or one without digits.
int parse_duration(const str& text);
// Whether parse_duration reads the whole text: blanks, digits, at most one
// unit letter, blanks; the empty text too. "30 days" or "1 month" is none
// (parse_duration would read 30 seconds and one hour).
bool is_duration_text(const str& text);
// Whether the text is a whole number alone (blanks around it allowed):
// what a count setting's reading as a number keeps whole.
bool is_count_text(const str& text);
// That number; -1 for a text that is none.
int count_of_text(const str& text);

// True when the address's user part (a "tel" URI's number) names no account
// of the domain and is no number (3 or more digits, '+' allowed first).
bool is_unknown_destination(int domain, const name_addr& address);
// The audio language of calls of the account's domain: the domain's
// "lang_audio", the system's "language_audio", else "en".
str resolve_language(int account);
