// PIN entries of star-code dialogs; see starcode_pins.h.
#include "pbx/starcode/starcode_pins.h"

#include <map>
#include <string>

#include "core/clock.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/pin_attempts.h"

namespace {

// Keyed by the call row; an entry is at most as long as the PIN, and calls
// drop theirs on hang-up, so the map stays as small as the calls in dialogs.
std::map<int, std::string>& entries()
{
    static std::map<int, std::string> typed;
    return typed;
}

}  // namespace

starcode_pin_result starcode_pin_key(int call, int account, char key)
{
    return starcode_pin_key_against(call, account, get_account_setting(account, "mb_pin"), key);
}

starcode_pin_result starcode_pin_key_against(int call, int account, const str& pin, char key)
{
    // Entries of calls that ended without a word go with the next key of
    // any call, so the map holds no more than the live calls.
    for (auto it = entries().begin(); it != entries().end();)
        it = tbl_cobjs.row_exists(it->first) ? std::next(it) : entries().erase(it);
    std::string& typed = entries()[call];
    typed.push_back(key);
    if (!pin.is_empty() && typed.size() < size_t(pin.length()))
        return starcode_pin_result::incomplete;
    const str entry(typed.data(), int(typed.size()));
    const uint64_t now = time_ms::now().value;
    const bool right = !pin.is_empty() && !is_pin_locked(account, now) && secrets_equal(entry, pin);
    entries().erase(call);
    if (right) {
        pin_success(account);
        return starcode_pin_result::right;
    }
    pin_failure(account, now);
    return starcode_pin_result::wrong;
}

void starcode_pins_forget(int call)
{
    entries().erase(call);
}

int starcode_pin_length(int call)
{
    const auto found = entries().find(call);
    return found == entries().end() ? 0 : int(found->second.size());
}
