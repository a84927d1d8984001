#include "web/rest/rest_access.h"

#include <set>

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "crypto/secret_compare.h"
#include "pbx/account_names.h"
#include "net/blacklist.h"
#include "pbx/account_settings.h"
#include "pbx/accounts.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/connection/tcp_connection.h"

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

} // namespace

bool check_second_factor(int account, const str& code)
{
    if (ctrl_read_registry(setting::two_step_auth).is_empty())
        return true;
    if (is_strong_password(get_account_setting(account, str("web_pass"))))
        return true;
    if (code.is_empty())
        return false;
    const str recover = get_account_setting(account, str("web_recover"));
    const str first = recover.word(0, str(" "));
    const str second = recover.word(1, str(" "));
    const str third = recover.word(2, str(" "));
    if (third.is_empty() || !third.equals("2nd") || !secrets_equal(first, code))
        return false;
    const int64_t age = int64_t(time_ms::now().seconds()) - second.to_int64();
    if (age <= 5 || age >= 600)
        return false;
    set_account_setting(account, str("web_recover"), str());
    PBX_LOG(fac_webserver, 7, "Using 2nd factor for user %s", format_arg_str(get_account_name(account)));
    return true;
}

bool client_address_allowed(const tcp_connection& connection, const str& list)
{
    if (list.is_empty())
        return true;
    const str address = connection.socket.get_peer_address().ip;
    if (address.length() == 4 && static_cast<unsigned char>(address.data()[0]) == 127 && address.data()[1] == 0 &&
        address.data()[2] == 0 && address.data()[3] == 1)
        return true;
    return address_in_list(address, list) != 0;
}

void note_admin_login(tcp_connection& connection)
{
    if (connection.address_trusted)
        return;
    connection.address_trusted = true;
    reset_connection_count(connection.socket.get_peer_address().ip, 3);
}

void get_query_params2(const str& query, const str& name1, str& value1, const str& name2, str& value2)
{
    value1.clear();
    value2.clear();
    for (int i = 0;; i++) {
        const str pair = query.word(i, str("&"));
        if (pair.is_empty())
            break;
        const int equals = pair.find_char('=');
        const str name = url_decode_form(equals >= 0 ? pair.left(equals) : pair);
        const str value = equals >= 0 ? url_decode_form(pair.substr_from(equals + 1)) : str();
        if (name == name1 && value1.is_empty())
            value1 = value;
        else if (name == name2 && value2.is_empty())
            value2 = value;
    }
}
