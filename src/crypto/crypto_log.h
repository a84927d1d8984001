#pragma once
// The log lines of the cryptographic code, at facility "TLS". Lines are
// built only when the level is enabled. Never pass key material.
#include <string>

bool crypto_log_enabled(int level);
void crypto_log(int level, const std::string& text);
