// Plug-and-play windows; see plug_and_play.h.
#include "pbx/provisioning/plug_and_play.h"

#include "core/clock.h"
#include "core/time_text.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/domain/change_log.h"

void open_plug_and_play(int account, int minutes, const std::map<str, str>& session)
{
    if (!is_extension(account))
        return;
    if (minutes <= 0) {
        log_account_change(account, session, str("Stop plug and play"));
        set_account_setting(account, str("pnp_open"), str());
        return;
    }
    time_ns end = time_ns::now();
    end += int64_t(minutes) * 60 * 1000000000LL;
    log_account_change(account, session, str("Open for plug and play"));
    set_account_setting(account, str("pnp_open"), time_to_hex(end));
}
