#pragma once
// Certificate ordering through the script "acme.js".
//
// Placeholder until the script host exists (SEAMS.md): nothing runs; the
// calls are only counted.
#include <cstdint>
#include <vector>

#include "core/str.h"

// Calls the script's "create" (or "delete") once per host name.
void acme_create(const std::vector<str>& names);
void acme_delete(const std::vector<str>& names);
// Calls the script's "refresh" for the names the domain now has.
void acme_refresh_domain(int domain);

extern int64_t acme_create_calls;
extern int64_t acme_delete_calls;
extern int64_t acme_refresh_calls;

// The answer to an HTTP-01 challenge of that token, from the script's
// "challenge" operation; "" when there is none (an error is logged).
// Placeholder (SEAMS.md): no script runs, so there is never an answer; the
// calls are counted.
str acme_challenge_answer(const str& token);
extern int64_t acme_challenge_calls;
