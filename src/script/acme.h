#pragma once
// Certificate ordering through the script "acme.js": every operation is one
// call of its function system.acme(operation, name) per host name, with
// the operation "create", "delete", "renew" or "refresh"; the challenge of
// an HTTP-01 validation asks system.acme("challenge", target) for the text
// to answer. Nothing waits for the ACME exchange, which the script does
// with system.http. Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// "create" (or "delete") once per host name, in order; empty names are
// skipped.
void acme_create(const std::vector<str>& names);
void acme_delete(const std::vector<str>& names);
// "refresh" for each name the domain has now (its "domain_alias" rows).
void acme_refresh_domain(int domain);

// The answer to an HTTP-01 challenge: the text that system.acme gives for
// the request target ("/.well-known/acme-challenge/<token>"); "" when the
// script is missing, gives no text or throws (reported as "ACME
// Challenge").
str acme_challenge_answer(const str& token);
