#include "web/rest/password_reset.h"

#include "core/clock.h"
#include "core/format.h"
#include "pbx/account/account_mail.h"
#include "pbx/account/account_settings.h"
#include "system/random_ids.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/rest/second_factor.h"

bool start_password_reset(tcp_connection&, const str& login, const str& host)
{
    const int64_t duration = ctrl_read_registry(setting::recovery_duration).to_int64();
    if (duration <= 0)
        return false;
    const int account = find_login_account(login, host);
    if (account == 0)
        return false;
    const str password = random_token();
    const int64_t expiry = int64_t(time_ms::now().value) + duration * 1000;
    if (!send_password_reset_email(account, password))
        return false;
    set_account_setting(account, str("web_recover"),
                        format("%s %d.%03d reset", format_arg_str(password), format_arg_int64(expiry / 1000),
                               format_arg_int(int(expiry % 1000))));
    return true;
}
