#include "web/rest/second_factor.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/text_util.h"
#include "crypto/hash.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/notify/welcome_notices.h"
#include "pbx/account/account_mail.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/rest/rest_access.h"

namespace {

const str blanks(" \t\r\n");

bool email_configured()
{
    return !ctrl_read_registry(setting::email_smtp).is_empty() ||
           ctrl_read_registry(setting::email_global).equals("cloud");
}

} // namespace

str list_second_factor_methods(int account)
{
    const str channels = ctrl_read_registry(setting::two_step_auth);
    str out;
    for (int i = 0;; i++) {
        const str word = channels.word(i, str(" "));
        if (word.is_empty())
            break;
        bool usable = false;
        if (word.equals("email"))
            usable = email_configured() && !get_account_setting(account, "email_address").is_empty();
        else if (word.equals("sms"))
            usable = !ctrl_read_registry(setting::sms_provider).is_empty() &&
                     tbl_cells.find_first(col::cells::user, str(account, 0)) != 0;
        if (!usable)
            continue;
        if (!out.is_empty())
            out.append_char(' ');
        out.append(word);
    }
    return out;
}

int find_login_account(const str& login, const str& host)
{
    const int by_email = find_account_by_email(login);
    if (by_email != 0)
        return by_email;
    const int at = login.find_char('@');
    const str user = (at >= 0 ? login.left(at) : login).trim(blanks).to_lower();
    str domain_part = (at >= 0 ? login.substr_from(at + 1) : str()).trim(blanks).to_lower();
    if (domain_part.is_empty())
        domain_part = host;
    const int domain = find_domain(domain_part);
    return domain == 0 ? 0 : find_account(domain, user);
}

bool send_second_factor_code(tcp_connection& c, const str& login, const str& host, const str& method,
                             const str& hash)
{
    if (!method.equals("email") && !method.equals("sms"))
        return false;
    const int account = find_login_account(login, host);
    const str web_pass = account != 0 ? get_account_setting(account, "web_pass") : str();
    if (web_pass.is_empty() || !secrets_equal(md5_hex(web_pass), hash)) {
        count_login_failure(c, account != 0 ? login_account::user(account) : login_account());
        return false;
    }
    // No code goes to the owner of a locked account.
    if (login_locked(login_account::user(account)))
        return false;
    const str code = format("%06d", format_arg_int(int(random_range(0, 1000000))));
    if (!send_two_step_code(account, code, method))
        return false;
    const uint64_t now = time_ms::now().value;
    set_account_setting(account, str("web_recover"),
                        format("%s %d.%03d 2nd", format_arg_str(code), format_arg_int64(int64_t(now / 1000)),
                               format_arg_int(int(now % 1000))));
    return true;
}
