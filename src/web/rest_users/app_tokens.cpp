#include "web/rest_users/app_tokens.h"

#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/account/web_host.h"
#include "system/random_ids.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_router.h"

namespace {

str app_password(int account, bool full_alphabet)
{
    str password = get_account_setting(account, "app_pass");
    if (password.is_empty()) {
        password = full_alphabet ? random_token() : random_id(16);
        set_account_setting(account, str("app_pass"), password);
    }
    return password;
}

} // namespace

void rest_account_login_cred(tcp_connection& c, int, int account, const str& method, const str& query)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported call for user");
        return;
    }
    str wanted;
    get_query_param(query, str("token"), wanted);
    const str lifetime_text = ctrl_read_registry(setting::email_qrcode);
    const int64_t lifetime = lifetime_text.is_integer() ? lifetime_text.to_int64() : 0;
    const str url = get_web_base_url(c.domain_id);
    if (wanted.equals("true") && lifetime > 0) {
        answer_json(c, format("{\"token\":%j,\"url\":%j}", format_arg_str(create_app_token(account, lifetime)),
                              format_arg_str(url)));
        return;
    }
    answer_json(c, format("{\"loginhash\":%j,\"url\":%j}", format_arg_str(app_password(account, true)),
                          format_arg_str(url)));
}

void rest_system_token(tcp_connection& c, const str& method, const str&, const str& query)
{
    str token;
    if (method.equals("GET"))
        get_query_param(query, str("token"), token);
    if (token.is_empty()) {
        answer_unsupported_here(c, "REST: Unsupported call for token");
        return;
    }
    const int row = tbl_apptokens.find_first(col::apptokens::token, token);
    if (row == 0) {
        // A guessed token is a failed login like any other.
        count_login_failure(c);
        answer_json(c, str("{\"error\":\"notfound\"}"));
        return;
    }
    const int account = tbl_apptokens.get(row, col::apptokens::user).to_int();
    const int domain = get_account_domain(account);
    const str expires = tbl_apptokens.get(row, col::apptokens::expires);
    const time_ms now = time_ms::now();
    tbl_apptokens.delete_row(row);
    if (!expires.is_empty() && now.value < parse_seconds_ms(expires).value && account > 0) {
        answer_json(c, format("{\"domain\":%j,\"username\":%j,\"password\":%j}",
                              format_arg_str(get_domain_name(domain)), format_arg_str(get_account_name(account)),
                              format_arg_str(app_password(account, false))));
        return;
    }
    PBX_LOG(fac_webserver, 4, "REST: Token %s expired", format_arg_str(secret_fingerprint(token)));
    count_login_failure(c);
    answer_json(c, str("{\"error\":\"expired\"}"));
}
