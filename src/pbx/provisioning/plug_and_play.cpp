// Plug-and-play windows; see plug_and_play.h.
#include "pbx/provisioning/plug_and_play.h"

#include <cstdint>
#include <limits>

#include "core/clock.h"
#include "core/time_text.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/domain/change_log.h"

namespace {

constexpr int64_t minute_ns = 60 * 1000000000LL;

} // namespace

bool open_plug_and_play(int account, int64_t minutes, const std::map<str, str>& session)
{
    if (!is_extension(account))
        return true;
    if (minutes <= 0) {
        log_account_change(account, session, str("Stop plug and play"));
        set_account_setting(account, str("pnp_open"), str());
        return true;
    }
    time_ns end = time_ns::now();
    // The end is a count of nanoseconds: a window past what it holds would
    // wrap into the past (closed at once) or into a short window.
    if (minutes > (std::numeric_limits<int64_t>::max() - end.value) / minute_ns)
        return false;
    end += minutes * minute_ns;
    log_account_change(account, session, str("Open for plug and play"));
    set_account_setting(account, str("pnp_open"), time_to_hex(end));
    return true;
}

bool pnp_window_minutes(const str& text, int64_t& minutes)
{
    const str t = text.trim_left(str(" \t"));
    int at = 0;
    if (at < t.length() && (t.at(at) == '+' || t.at(at) == '-'))
        at++;
    int digits = 0;
    while (at + digits < t.length() && t.at(at + digits) >= '0' && t.at(at + digits) <= '9')
        digits++;
    // Eighteen digits fit a 64-bit count; anything longer is more minutes
    // than any window lasts.
    minutes = digits <= 18 ? t.to_int64() : 0;
    return digits <= 18;
}
