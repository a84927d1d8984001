#include "crypto/crypto_log.h"

#include "core/log.h"

bool crypto_log_enabled(int level)
{
    return is_log_enabled(fac_tls, level);
}

void crypto_log(int level, const std::string& text)
{
    log_add_message_global(fac_tls, level, 0, str(text.data(), static_cast<int>(text.size())), str());
}
