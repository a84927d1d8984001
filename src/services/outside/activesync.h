#pragma once
// ActiveSync address-book synchronisation: an account's contacts folder on
// its mail server, kept in synced_contacts (type "activesync", agent the
// item's server id) so that LDAP and the account's list show them.
//
// A session starts with the server's address, or, when none is given, with
// discovery from the user name's mail domain (the Autodiscover POST to
// "https://autodiscover.<domain>/autodiscover/autodiscover.xml", the
// "MobileSync" server's URL of the answer). The address is a URL, or a host
// name that becomes "https://<host>/Microsoft-Server-ActiveSync". Then a
// FolderSync finds the default contacts folder (type 9), a Sync with the
// key "0" gets the folder's first key and each further Sync its changes
// (Add, Change, Delete; "MoreAvailable" asks again at once). A Sync key the
// server refuses (status 3) starts the folder over from nothing. Every
// request carries the user name and password as Basic credentials and is
// WBXML; the answers are read through wbxml_to_xml. The password lives in
// the extension's encrypted cell and in the session, never in a log.
//
// Failures (no answer, a refusal, an answer that does not decode) end that
// synchronisation with a log line; the session tries again at its next
// turn. One synchronisation of a session runs at a time.
//
// Control half, ctrl_run_mutex held.
#include <map>

#include "core/clock.h"
#include "core/str.h"

// The periodic step of the keep-alive job; delay: seconds to its next call.
// Starts the synchronisation of every valid session that is due.
void activesync_timer_sync(int delay);

// One account's session with its mail server.
struct cmd_object {
    bool valid = false;
    str domain, account, user, password, address, room;
    bool check_certificate = true;
    bool calendar = false;
    int interval_seconds = 0;  // between synchronisations; 0: the default
    // What the synchronisation found and holds.
    str url;             // the server's ActiveSync URL once known
    str folder_id;       // the contacts folder's server id
    str sync_key;        // the folder's sync key, "0" before the first
    bool busy = false;   // a request waits for its answer
    time_ns next_sync;   // when the timer starts the next one
    int generation = 0;  // grows with other credentials: older answers are dropped
    bool is_valid() const { return valid; }
};
// The sessions by "<domain id>:<account id>".
extern std::map<str, cmd_object> activesync_sessions;

// The session of the key, or an empty (not valid) one.
cmd_object get_cmd_object(const str& key);
// Stores the session under the key.
void update_object(const str& key, const cmd_object& session);

// Puts the parameters into the session (the interval given in minutes, as
// text) and starts the server discovery or the next synchronisation. Other
// credentials or another address start over from discovery and drop the
// contacts of the old ones.
void activesync_start(const cmd_object& session, const str& domain, const str& account, const str& user,
                      const str& password, const str& address, bool check_certificate, bool calendar,
                      const str& room, const str& interval_minutes);

// The request bodies (tests).
str activesync_folder_sync_request(const str& sync_key);
str activesync_sync_request(const str& sync_key, const str& folder_id);
