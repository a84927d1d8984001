#include "pbx/account/login_checks.h"

#include <map>
#include <set>

#include "core/format.h"
#include "core/log.h"
#include "crypto/secret_compare.h"
#include "core/text_util.h"
#include "net/blacklist.h"
#include "net/connection/tcp_connection.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

bool is_strong_password(const str& password)
{
    if (password.length() != 16)
        return false;
    std::set<char> distinct;
    for (int i = 0; i < password.length(); i++) {
        const char c = password.data()[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '!' || c == '$' || c == '+' || c == '#' || c == '*' || c == '_' || c == '-';
        if (!allowed)
            return false;
        distinct.insert(c);
    }
    return distinct.size() > 8;
}

// Wrong entries per account and pending code (the stored entry it was
// counted against): the fifth kills the code, so six digits cannot be
// guessed within its ten minutes. A new code starts from none.
struct wrong_entries {
    str pending;
    int count = 0;
};
std::map<int, wrong_entries> wrong_code_entries;
constexpr int max_wrong_codes = 5;

} // namespace

bool check_second_factor(int account, const str& code)
{
    if (ctrl_read_registry(setting::two_step_auth).is_empty())
        return true;
    if (is_strong_password(get_account_setting(account, "web_pass")))
        return true;
    if (code.is_empty())
        return false;
    const str recover = get_account_setting(account, "web_recover");
    const str first = recover.word(0, str(" "));
    const str second = recover.word(1, str(" "));
    const str third = recover.word(2, str(" "));
    if (third.is_empty() || !third.equals("2nd"))
        return false;
    if (!secrets_equal(first, code)) {
        wrong_entries& wrong = wrong_code_entries[account];
        if (!(wrong.pending == recover)) {
            wrong.pending = recover;
            wrong.count = 0;
        }
        if (++wrong.count >= max_wrong_codes) {
            wrong_code_entries.erase(account);
            set_account_setting(account, str("web_recover"), str());
            PBX_LOG(fac_webserver, 4, "Second factor code of user %s dropped after %d wrong entries",
                    format_arg_str(get_account_name(account)), format_arg_int(max_wrong_codes));
        }
        return false;
    }
    // Seconds and milliseconds since the epoch, compared in milliseconds:
    // the code passes strictly between 5 and 600 seconds after its issue.
    const int dot = second.find_char('.');
    const int64_t issued_ms = (dot >= 0 ? second.left(dot) : second).to_int64() * 1000 +
                              (dot >= 0 ? second.substr_from(dot + 1).left(3).to_int64() : 0);
    const int64_t age_ms = int64_t(time_ms::now().value) - issued_ms;
    if (age_ms <= 5000 || age_ms >= 600000)
        return false;
    wrong_code_entries.erase(account);
    set_account_setting(account, str("web_recover"), str());
    const str line = format("Using 2nd factor for user %s", format_arg_str(get_account_name(account)));
    const int domain = get_account_domain(account);
    if (is_log_enabled(fac_webserver, 7))
        log_add_message_global(fac_webserver, 7, domain, line, str());
    if (domain > 0 && is_domain_log_enabled(fac_webserver, 7, domain))
        log_add_message_domain(fac_webserver, 7, domain, line, str());
    return true;
}

bool list_allows_address(const str& list, const str& address)
{
    if (list.is_empty())
        return true;
    if (address.length() == 4 && address.bytes()[0] == 127 && address.bytes()[1] == 0 && address.bytes()[2] == 0 &&
        address.bytes()[3] == 1)
        return true;
    return address_in_list(address, list) != 0;
}

void note_admin_login(tcp_connection& c)
{
    if (c.address_trusted)
        return;
    c.address_trusted = true;
    reset_connection_count(c.socket.get_peer_address().ip, 3);
}
