#include "crypto/crypto_log.h"

// Placeholder until the core log exists (see SEAMS.md): no line is enabled,
// so callers build nothing and nothing is written.
bool crypto_log_enabled(int)
{
    return false;
}

void crypto_log(int, const std::string&)
{
}
