// The registration history of one account and the availability summary of
// chosen extensions of a domain, as the registrar's history functions
// write them.
#include <set>

#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/registrar/registration_history.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain_objects.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

int64_t seconds_of(const str& text)
{
    return text.is_integer() ? text.to_int64() : 0;
}

} // namespace

void rest_user_reghist(tcp_connection& c, int account, const str& method, const str& query)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported call");
        return;
    }
    str duration, gap, format;
    get_query_params3(query, str("duration"), duration, str("gap"), gap, str("format"), format);
    str out;
    write_registration_history_json(out, account, seconds_of(duration), seconds_of(gap), format);
    answer_json(c, out);
}

void rest_domain_reghist(tcp_connection& c, int domain, const str& method, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported call");
        return;
    }
    str duration, gap, ext, parm, val;
    get_query_params5(query, str("duration"), duration, str("gap"), gap, str("ext"), ext, str("parm"), parm,
                      str("val"), val);
    std::set<int> accounts;
    if (!ext.is_empty()) {
        int from = 0;
        for (int i = 0; i <= ext.length(); i++) {
            if (i < ext.length() && ext.at(i) != ',')
                continue;
            const int account = find_account(domain, ext.substr(from, i - from));
            from = i + 1;
            if (account != 0 && is_extension(account))
                accounts.insert(account);
        }
    } else if (!parm.is_empty()) {
        for (int account : tbl_users.find_all_2col(col::users::domain, str(domain, 0), col::users::type,
                                                   str("extensions")))
            if (get_account_setting(account, parm).equals(val))
                accounts.insert(account);
    } else {
        PBX_LOG_DOMAIN(fac_webserver, 5, domain, "Need either ext or parm parameter to filter extensions");
    }
    str out;
    write_registration_summary_json(out, accounts, seconds_of(duration), seconds_of(gap));
    answer_json(c, out);
}
