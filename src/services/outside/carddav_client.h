#pragma once
// The CardDAV address-book link of an account: the OAuth tokens, the
// address book's sync state and the three timers of the client. One record
// per linked account in carddav_accounts, control half only.
//
// carddav_authorize posts the authorization code to the OAuth token
// endpoint (RFC 6749 4.1.3, client id and secret in the form); a 2xx JSON
// answer gives the tokens, the token-refresh timer (the lifetime less 10
// seconds, 60 when that is not positive; RFC 6749 6 with the refresh token)
// and the first synchronisation 5 seconds later. A synchronisation finds the
// address book once (RFC 6352 7.1: PROPFIND of the principal, the
// principal URL followed by "/" and the e-mail when one is set, for its
// "addressbook-home-set" or "current-user-principal", then of the home for
// the collection whose resource type is "addressbook"), asks for the changes
// since its sync token (RFC 6578 sync-collection, getetag), fetches the
// changed cards (RFC 6352 8.7 addressbook-multiget), and puts each into
// synced_contacts (type "carddav", agent the card's href); a removed card
// leaves, and a sync token the server no longer takes starts over from
// nothing. The next synchronisation follows 900 seconds after each answer.
// Every request carries the access token as a Bearer Authorization; the
// tokens live in memory only (the link does not outlive the process) and
// never reach a log.
//
// Failures (no answer, a refusal, an answer that does not read) end that
// synchronisation with a log line; the timers go on. One synchronisation
// runs at a time; one asked for meanwhile follows it.
#include <map>
#include <vector>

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
    // The address book found at the principal, "" until one is.
    str addressbook_url;
    bool syncing = false;     // a synchronisation waits for an answer
    bool sync_again = false;  // one was asked for meanwhile
};

extern std::map<int, carddav_account> carddav_accounts;

// Exchanges the authorization code for tokens and starts synchronising.
void carddav_authorize(carddav_account& link, int domain, int account, const str& code);
// Synchronises the changes since the link's sync token.
void carddav_sync_changes(carddav_account& link);

// The OAuth token endpoint and the principals URL of the CardDAV service
// (Google's); a test points them at its own stand-ins.
struct carddav_service_urls {
    str token_url;
    str principal_url;
};
carddav_service_urls& carddav_urls();

// The request bodies and what is read of the answers (tests).
str carddav_sync_request(const str& sync_token);
str carddav_multiget_request(const std::vector<str>& hrefs);
// The href of an answer made absolute against the URL asked.
str carddav_resolve(const str& base_url, const str& href);
