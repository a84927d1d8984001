// Placeholder for the code check; see second_factor.h and SEAMS.md.
#include "web/second_factor.h"

#include <cstring>

#include "pbx/accounts.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

// The characters of generated passwords.
const char* const token_alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";

// A generated web password is strong enough to stand alone.
bool is_exempt_web_password(const str& password)
{
    if (password.length() != 16)
        return false;
    bool seen[256] = {};
    int distinct = 0;
    for (int i = 0; i < password.length(); i++) {
        const unsigned char c = static_cast<unsigned char>(password.at(i));
        if (c == 0 || std::strchr(token_alphabet, c) == nullptr)
            return false;
        if (!seen[c]) {
            seen[c] = true;
            distinct++;
        }
    }
    return distinct > 8;
}

}  // namespace

bool check_second_factor(int account, const str& code)
{
    if (ctrl_read_registry(setting::two_step_auth).is_empty())
        return true;
    if (is_exempt_web_password(get_account_setting(account, str("web_pass"))))
        return true;
    // No code has been issued that could match.
    (void)code;
    return false;
}
