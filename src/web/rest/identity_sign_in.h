#pragma once
// Sign-in with the identity provider (Google): the browser posts the ID
// token it got from the provider's sign-in; the system asks the provider's
// token-information service about it and logs in the administrator or
// extension that carries the token's e-mail address. The request is
// answered when the provider's answer has arrived.
//
// Main thread (start), control half under ctrl_run_mutex (completion).
#include "core/str.h"

class http_headers;
class tcp_connection;

// The provider's token-information service; tests point it elsewhere.
struct identity_provider_address {
    str host = str("oauth2.googleapis.com");
    bool check_certificate = true;
};
extern identity_provider_address identity_provider;

// The "google" action: asks the provider about the token; sends nothing
// now.
void start_identity_sign_in(tcp_connection& connection, const str& token);
// The provider's answer for the connection and host domain of the context
// ("<connection id> <domain id>"). A session is made only for a status
// 200 answer whose "aud" is the host domain's "google_client_id", whose
// "email_verified" is true and whose "exp" lies ahead; else "false".
void complete_identity_sign_in(const str& context, const str& host, const str& resource, int status,
                               const str& body, const http_headers& headers);
