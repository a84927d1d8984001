// Placeholder; see app_tokens.h and SEAMS.md.
#include "web/rest_users/app_tokens.h"

int64_t app_tokens_seam = 0;

str create_app_token(int, int64_t)
{
    app_tokens_seam++;
    return str();
}
