// rest/system/sms, rest/domain/<D>/sms and rest/domain/<D>/credit: which
// SMS numbers belong to which accounts and whether a conversation on one
// waits unread, and the credit of a domain or of one of its accounts. A
// credit is read, summed and written within one call under ctrl_run_mutex,
// so call charging (same lock) cannot slip in between. Main thread.
#include <map>

#include "core/format.h"
#include "core/json.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/billing/amounts.h"
#include "pbx/billing/monthly_invoices.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const sms_unsupported = "REST: Unsupported call for domain SMS";
const char* const credit_unsupported = "REST: Unsupported call for domain admins";

// The SMS numbers in ascending order with their accounts, from the
// accounts' "sani" (blank-separated numbers).
std::map<str, int> sms_numbers()
{
    std::map<str, int> numbers;
    for (int account = tbl_users.first(); account != 0; account = tbl_users.next(account)) {
        const str sani = tbl_users.get(account, col::users::sani);
        for (int i = 0;; i++) {
            const str number = sani.word(i, str(" "));
            if (number.is_empty())
                break;
            numbers.emplace(number, account);
        }
    }
    return numbers;
}

// domain 0: every domain, with the domain's name in each entry.
str sms_list(int domain)
{
    str out("[");
    bool first = true;
    for (const auto& [number, account] : sms_numbers()) {
        const int account_domain = get_account_domain(account);
        if (domain != 0 && account_domain != domain)
            continue;
        const bool unread = tbl_chist.find_first_2col(col::chist::e, number, col::chist::r, str("true")) != 0;
        if (!first)
            out.append_char(',');
        first = false;
        if (domain == 0)
            out.append(format("{\"number\":%j,\"domain\":%j,\"account\":%j,\"unread\":%s}", format_arg_str(number),
                              format_arg_str(get_domain_name(account_domain)),
                              format_arg_str(get_account_name(account)), format_arg_cstr(unread ? "true" : "false")));
        else
            out.append(format("{\"number\":%j,\"account\":%j,\"unread\":%s}", format_arg_str(number),
                              format_arg_str(get_account_name(account)), format_arg_cstr(unread ? "true" : "false")));
    }
    out.append_char(']');
    return out;
}

} // namespace

void rest_system_sms(tcp_connection& c, const str& method, const str&)
{
    if (!check_system_admin(c)) {
        answer_forbidden_plain(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, sms_unsupported);
        return;
    }
    answer_json(c, sms_list(0));
}

void rest_domain_sms(tcp_connection& c, int domain, const str& method, const str&)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden_plain(c);
        return;
    }
    if (!method.equals("GET") || domain == 0) {
        answer_unsupported_here(c, sms_unsupported);
        return;
    }
    answer_json(c, sms_list(domain));
}

void rest_domain_credit(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    str account_name, month, year;
    get_query_params3(query, str("account"), account_name, str("month"), month, str("year"), year);
    const bool is_get = method.equals("GET");
    if (!is_get && !method.equals("POST")) {
        answer_unsupported_here(c, credit_unsupported);
        return;
    }
    if (is_get && !month.is_empty() && !year.is_empty()) {
        answer_json(c, usage_json(domain, year.to_int(), month.to_int()));
        return;
    }
    const int account = account_name.is_empty() ? 0 : find_account(domain, account_name);
    if (!account_name.is_empty() && account == 0) {
        answer_unsupported_here(c, credit_unsupported);
        return;
    }
    table& target = account != 0 ? tbl_users : tbl_domains;
    const int row = account != 0 ? account : domain;
    const str& column = account != 0 ? col::users::credit : col::domains::credit;
    if (is_get) {
        answer_json(c, format("%j", format_arg_str(target.get(row, column))));
        return;
    }
    const json_value request = json_request_body(body);
    const str value = json_get_string(request, str("value"));
    // Only a decimal amount becomes a credit: anything else would be read
    // as zero by the call charging and wipe the balance out.
    amount given;
    if (!parse_amount(value, given)) {
        answer_unsupported_here(c, credit_unsupported);
        return;
    }
    str credit = value;
    if (json_get_string(request, str("add")).equals("true") &&
        !add_to_stored_amount(target.get(row, column), given, credit)) {
        answer_unsupported_here(c, credit_unsupported);
        return;
    }
    target.set(row, column, credit, save::now);
    answer_json(c, str("true"));
}
