// rest/system/users, rest/system/did and rest/domain/<D>/did: every account
// of the system, and the DIDs: outside numbers stored as "user_alias" rows
// of type "did" in the domain's global form, unique across all domains,
// optionally given to an account and used as its caller ID. Main thread,
// ctrl_run_mutex held.
#include "core/hooks.h"
#include "core/format.h"
#include "core/json.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_aliases.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "pbx/leg/leg_helpers.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"

namespace {

const char* const system_did_unsupported = "REST: Unsupported cmd or DID not found.";

str account_ani(const str& account)
{
    const int row = account.to_int();
    return row > 0 ? tbl_users.get(row, col::users::ani) : str();
}

str did_list(int domain)
{
    str out("[");
    bool first = true;
    for (int row : tbl_user_alias.find_all(col::user_alias::type, str("did"))) {
        const str row_domain = tbl_user_alias.get(row, col::user_alias::domain);
        if (domain != 0 && row_domain.to_int() != domain)
            continue;
        const str user = tbl_user_alias.get(row, col::user_alias::user);
        if (!first)
            out.append_char(',');
        first = false;
        if (domain == 0)
            out.append(format("{\"did\":%j,\"name\":%j,\"dom\":%j,\"user\":%j,\"ani\":%j,\"trunk\":%j,\"text\":%j,"
                              "\"comment\":%j}",
                              format_arg_str(tbl_user_alias.get(row, col::user_alias::name)),
                              format_arg_str(tbl_user_alias.get(row, col::user_alias::display)),
                              format_arg_str(row_domain), format_arg_str(user), format_arg_str(account_ani(user)),
                              format_arg_str(tbl_user_alias.get(row, col::user_alias::trunk)),
                              format_arg_str(tbl_user_alias.get(row, col::user_alias::text)),
                              format_arg_str(tbl_user_alias.get(row, col::user_alias::comment))));
        else
            out.append(format("{\"did\":%j,\"name\":%j,\"user\":%j,\"ani\":%j,\"trunk\":%j}",
                              format_arg_str(tbl_user_alias.get(row, col::user_alias::name)),
                              format_arg_str(tbl_user_alias.get(row, col::user_alias::display)),
                              format_arg_str(user), format_arg_str(account_ani(user)),
                              format_arg_str(tbl_user_alias.get(row, col::user_alias::trunk))));
    }
    out.append_char(']');
    return out;
}

// The caller ID is saved with its account at once: a DID row that is
// saved while its account's "ani" waits in memory would not survive a
// restart together.
void set_caller_id(int account, const str& number)
{
    tbl_users.set(account, col::users::ani, number, save::now);
}

// Steps shared by both deletes: the account loses the number as its
// caller ID, the alias goes (an account left without any alias with it).
void remove_did(int row, const str& did)
{
    const int account = tbl_user_alias.get(row, col::user_alias::user).to_int();
    const int domain = tbl_user_alias.get(row, col::user_alias::domain).to_int();
    if (account > 0 && tbl_users.row_exists(account) && tbl_users.get(account, col::users::ani).equals(did))
        tbl_users.set(account, col::users::ani, str(), save::now);
    delete_user_alias(row);
    apply_domain_trunk_settings(domain);
}

bool number_taken(const str& normalized)
{
    return tbl_user_alias.find_first(col::user_alias::name, normalized) != 0;
}

str domain_assign(int domain, const json_value& request)
{
    const str did = json_get_string(request, str("did"));
    const int account = find_account(domain, json_get_string(request, str("assign")));
    const int row =
        tbl_user_alias.find_first_2col(col::user_alias::name, did, col::user_alias::domain, str(domain, 0));
    if (account == 0 || row == 0)
        return str("false");
    const int old_account = tbl_user_alias.get(row, col::user_alias::user).to_int();
    tbl_user_alias.set(row, col::user_alias::user, str(account, 0), save::now);
    if (old_account > 0 && old_account != account &&
        tbl_user_alias.count(col::user_alias::user, str(old_account, 0)) == 0)
        delete_user(old_account);
    if (json_get_bool(request, str("outbound"))) {
        set_caller_id(account, did);
        hooks::script_emergency_caller_id(domain, account, did, false);
    }
    return str("true");
}

} // namespace

void rest_system_users(tcp_connection& c, const str& method, const str&)
{
    if (!check_system_admin(c)) {
        answer_forbidden_plain(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported method for /rest/system/users.");
        return;
    }
    str out("[");
    bool first = true;
    for (int account = tbl_users.first(); account != 0; account = tbl_users.next(account)) {
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"id\":%j,\"name\":%j,\"displayname\":%j,\"usertype\":%j,\"dom\":%j}",
                          format_arg_str(str(account, 0)), format_arg_str(get_account_name(account)),
                          format_arg_str(format_display_name(account)),
                          format_arg_str(tbl_users.get(account, col::users::type)),
                          format_arg_str(tbl_users.get(account, col::users::domain))));
    }
    out.append_char(']');
    answer_json(c, out);
}

void rest_system_did(tcp_connection& c, const str& method, const str& body)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, did_list(0));
        return;
    }
    if (!method.equals("POST") && !method.equals("PUT")) {
        answer_unsupported_here(c, system_did_unsupported);
        return;
    }
    const json_value request = json_request_body(body);
    const str cmd = json_get_string(request, str("cmd"));
    const str did = json_get_string(request, str("did"));
    if (cmd.equals("add")) {
        const str dom = json_get_string(request, str("dom"));
        const int domain = dom.to_int();
        // A DID of no domain would be reachable by nobody and counted
        // against every domain's uniqueness.
        if (domain <= 0 || !tbl_domains.row_exists(domain)) {
            answer_json(c, str("false"));
            return;
        }
        const str normalized = normalize_dialed_number(domain, did);
        if (normalized.is_empty() || number_taken(normalized)) {
            answer_json(c, str("false"));
            return;
        }
        const str user = json_get_string(request, str("user"));
        const int account = !user.is_empty() && get_account_domain(user.to_int()) == domain ? user.to_int() : 0;
        add_did_alias(domain, account, did, normalized, json_get_string(request, str("outbound")).equals("true"),
                json_get_string(request, str("trunk")), json_get_string(request, str("text")),
                json_get_string(request, str("comment")));
        apply_domain_trunk_settings(domain);
        answer_json(c, str("true"));
        return;
    }
    if (cmd.equals("delete")) {
        const int row = did.is_empty() ? 0 : tbl_user_alias.find_first(col::user_alias::name, did);
        if (row == 0) {
            answer_unsupported_here(c, system_did_unsupported);
            return;
        }
        remove_did(row, did);
        answer_json(c, str("true"));
        return;
    }
    answer_unsupported_here(c, system_did_unsupported);
}

void rest_domain_did(tcp_connection& c, int domain, const str& method, const str& body)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden_plain(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, did_list(domain));
        return;
    }
    if (!method.equals("POST") || domain <= 0) {
        answer_unsupported(c, "REST: Unsupported call for domain DID", 0);
        return;
    }
    const json_value request = json_request_body(body);
    const str cmd = json_get_string(request, str("cmd"));
    if (cmd.equals("assign")) {
        answer_json(c, domain_assign(domain, request));
        return;
    }
    if (!cmd.equals("add") && !cmd.equals("delete")) {
        answer_json(c, str("false"));
        return;
    }
    if (ctrl_read_registry(setting::ani_dom_admin).equals("false") && !is_system_administrator(c)) {
        answer_forbidden_plain(c);
        return;
    }
    const str did = json_get_string(request, str("did"));
    if (cmd.equals("add")) {
        const str normalized = normalize_dialed_number(domain, did);
        if (normalized.is_empty() || number_taken(normalized)) {
            answer_json(c, str("false"));
            return;
        }
        const int account = find_account(domain, json_get_string(request, str("user")));
        if (account != 0 && get_account_domain(account) == domain)
            add_did_alias(domain, account, did, normalized, json_get_string(request, str("outbound")).equals("true"),
                    json_get_string(request, str("trunk")), str(), str());
        apply_domain_trunk_settings(domain);
        answer_json(c, str("true"));
        return;
    }
    const int row = tbl_user_alias.find_first_2col(col::user_alias::name, did, col::user_alias::domain, str(domain, 0));
    if (row == 0) {
        answer_json(c, str("false"));
        return;
    }
    remove_did(row, did);
    answer_json(c, str("true"));
}
