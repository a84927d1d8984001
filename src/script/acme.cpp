// Placeholder; see acme.h and SEAMS.md.
#include "script/acme.h"

int64_t acme_create_calls = 0;
int64_t acme_delete_calls = 0;
int64_t acme_refresh_calls = 0;

void acme_create(const std::vector<str>&)
{
    acme_create_calls++;
}

void acme_delete(const std::vector<str>&)
{
    acme_delete_calls++;
}

void acme_refresh_domain(int)
{
    acme_refresh_calls++;
}

int64_t acme_challenge_calls = 0;

str acme_challenge_answer(const str&)
{
    acme_challenge_calls++;
    return str();
}
