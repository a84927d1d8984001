#pragma once
// The CardDAV address-book link of an account: the OAuth tokens, the
// address book's sync state and the three timers of the client. One record
// per linked account in carddav_accounts, main thread only.
//
// Placeholder until the external service clients exist (SEAMS.md): no
// token is requested and nothing is synchronised; the calls are counted.
#include <map>

#include "core/str.h"
#include "core/timer.h"

struct carddav_account {
    carddav_account();
    str domain, account;
    str access_token, refresh_token, expires_in, token_type;
    str principal_url;
    str email, sync_token, ctag, display_name;
    str scope, client_id, client_secret, redirect_uri;
    timeout initial_sync, periodic_sync, token_refresh;
    std::map<str, str> known_contacts;  // href -> etag
};

extern std::map<int, carddav_account> carddav_accounts;

// Exchanges the authorization code for tokens and starts synchronising.
void carddav_authorize(carddav_account& link, int domain, int account, const str& code);
// Synchronises the changes since the link's sync token.
void carddav_sync_changes(carddav_account& link);

struct carddav_seam_state {
    int authorizations = 0, syncs = 0;
};
extern carddav_seam_state carddav_seam;
