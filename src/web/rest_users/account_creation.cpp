#include "web/rest_users/account_creation.h"
#include "web/rest/admin/unsaved_change.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/json.h"
#include "pbx/account/account_settings.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/row_sync.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/accounts.h"
#include "system/random_ids.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"
#include "web/ui/account_import.h"

namespace {

const char* const limited_types[] = {"extensions", "hunts",  "attendants", "callingcards", "hoots",   "srvflags",
                                     "ivrnodes",   "alerts", "acds",       "conferences",  "colines"};

char csv_separator(const str& line)
{
    int semicolons = 0, commas = 0, tabs = 0;
    for (int i = 0; i < line.length(); i++) {
        const char c = line.at(i);
        semicolons += c == ';';
        commas += c == ',';
        tabs += c == '\t';
    }
    if (tabs > semicolons && tabs > commas)
        return '\t';
    return commas > semicolons ? ',' : ';';
}

str csv_field(const str& field)
{
    return field.trim(str(" \t\r\n\"")).to_lower();
}

// The request's own count against the domain's "max_" column: the limit
// holds for everything the request would add, not only its first account.
bool within_limit(int domain, const str& type, int requested)
{
    if (requested == 0)
        return true;
    const str limit = tbl_domains.get(domain, str("max_") + type);
    if (limit.is_empty())
        return true;
    const int present = tbl_users.count_2col(col::users::type, type, col::users::domain, str(domain, 0));
    return present + requested <= (limit.is_integer() ? limit.to_int() : 0);
}

bool trunk_of_domain(const str& trunk, int domain)
{
    if (!trunk.is_integer() || trunk.to_int() <= 0)
        return false;
    const int row = trunk.to_int();
    return tbl_trunks.row_exists(row) && tbl_trunks.get(row, col::trunks::domain).to_int() == domain;
}

int domain_account_count(int domain)
{
    return tbl_users.count(col::users::domain, str(domain, 0));
}

// Nothing was created: the reason goes to the log and, in the same words,
// into the body, for a page whose user may not read the log.
void refuse(tcp_connection& c, int domain, const str& reason, int code = 400)
{
    const str why = reason + "; nothing created";
    log_rest_refusal(domain, why);
    http_send_response_nocache(c, code, str(code == 403 ? "Permission Denied" : "Bad Request"),
                               str("text/plain; charset=utf-8"), why);
}

// A password the request names itself must meet the password policy, as
// every other place where an account's passwords are set does; one drawn
// here (random_token) needs no test. Empty when it passes, else why not.
str weak_password(const account_form& form, bool sip_given, bool web_given)
{
    if (form.type.is_empty() || form.type.equals("modify"))
        return str();
    const str policy = ctrl_read_registry(setting::password_policy);
    if (sip_given && !check_password_strength(form.password))
        return format("the SIP password (\"password\") does not meet the password policy %j (setting "
                      "password_policy: mix digits, upper and lower case letters and signs)",
                      format_arg_str(policy));
    if (web_given && !check_password_strength(form.web_pass))
        return format("the web password (\"web_pass\") does not meet the password policy %j (setting "
                      "password_policy: mix digits, upper and lower case letters and signs)",
                      format_arg_str(policy));
    return str();
}

void create_accounts(tcp_connection& c, int domain, const str& body)
{
    const json_value request = json_request_body(body);
    account_form form;
    form.account_ext = json_get_string(request, str("account_ext"));
    form.account = json_get_string(request, str("account"));
    form.type = json_get_string(request, str("type"));
    form.first_name = json_get_string(request, str("first_name"));
    form.last_name = json_get_string(request, str("last_name"));
    form.position = json_get_string(request, str("position"));
    form.department = json_get_string(request, str("department"));
    form.building = json_get_string(request, str("building"));
    form.password = json_get_string(request, str("password"));
    form.web_pass = json_get_string(request, str("web_pass"));
    form.mb_pin = json_get_string(request, str("mb_pin"));
    form.cell = json_get_string(request, str("cell"));
    form.email = json_get_string(request, str("email"));
    form.mac = json_get_string(request, str("mac"));
    form.vendor = json_get_string(request, str("vendor"));
    form.model = json_get_string(request, str("model"));
    form.pnp = json_get_string(request, str("pnp"));
    form.dialplan = json_get_string(request, str("dialplan"));
    form.location = json_get_string(request, str("location"));
    form.csv = json_get_string(request, str("csv"));
    form.csv1 = json_get_string(request, str("csv1"));
    const bool sip_given = !form.password.is_empty(), web_given = !form.web_pass.is_empty();
    if (form.password.is_empty())
        form.password = random_token();
    if (form.web_pass.is_empty())
        form.web_pass = random_token();

    if (request.kind != json_object || request.object().empty()) {
        refuse(c, domain, str("the body is no JSON object with the members of a new account"));
        return;
    }
    const bool csv_work = form.type.is_empty() || form.type.equals("modify");
    // Every field but the CSV texts is one cell of the new account.
    bool fits = true;
    for (const auto& [key, member] : request.object())
        if (!key.equals("csv") && !key.equals("csv1") && member.kind == json_string)
            fits = setting_text_fits(key, member.text) && fits;
    if (!fits) {
        refuse(c, domain, str("a member is longer than its field takes"));
        return;
    }
    if (!csv_work && !is_valid_user_type(form.type)) {
        refuse(c, domain, format("%j is no account type", format_arg_str(form.type)));
        return;
    }
    if (!macs_well_formed(form.mac)) {
        refuse(c, domain, format("\"mac\" %j holds an address that is not 12 hexadecimal digits",
                                 format_arg_str(form.mac)));
        return;
    }
    const str trunk = json_get_string(request, str("trunk"));
    if (form.type.equals("colines") && !trunk_of_domain(trunk, domain)) {
        refuse(c, domain, str("a CO line needs \"trunk\", the number of a trunk of the domain"));
        return;
    }
    const str weak = weak_password(form, sip_given, web_given);
    if (!weak.is_empty()) {
        refuse(c, domain, weak);
        return;
    }
    for (const char* type : limited_types) {
        const int requested = accounts_requested(form.type, form.account_ext, form.account, form.csv, str(type));
        if (!within_limit(domain, str(type), requested)) {
            refuse(c, domain,
                   format("the domain's limit max_%s (%s) is reached", format_arg_cstr(type),
                          format_arg_str(tbl_domains.get(domain, str("max_") + str(type)))),
                   403);
            return;
        }
    }

    // The path's domain and the body's trunk hold for this creation only;
    // later requests on the connection keep what they had.
    const int saved_domain = c.domain_id;
    const auto saved_trunk = c.params.find(str("trunk"));
    const bool had_trunk = saved_trunk != c.params.end();
    const str old_trunk = had_trunk ? saved_trunk->second : str();
    c.domain_id = domain;
    if (form.type.equals("colines"))
        c.params[str("trunk")] = trunk;
    const int before = domain_account_count(domain);
    const unsaved_change_watch watch;
    // The rows of the request (an import's by the hundred) are written
    // together, with one sync for all of them, before the answer.
    row_file_batch batch;
    const str refusal = add_accounts(c, form);
    const bool durable = batch.end();
    const int after = domain_account_count(domain);
    c.domain_id = saved_domain;
    if (had_trunk)
        c.params[str("trunk")] = old_trunk;
    else
        c.params.erase(str("trunk"));
    if (watch.answer_if_unsaved(c, domain))
        return;
    if (!durable) {
        log_rest_refusal(domain, str("the new rows could not all be written to the disk (the log says why); they "
                                     "are kept and written again with their next save"));
        http_send_response_nocache(c, 500, str("Internal Server Error"), str("text/plain"),
                                   str("the new rows could not all be written to the disk"));
        return;
    }
    if (after == before && !form.type.equals("modify")) {
        if (form.type.equals("extensions") && form.account_ext.is_empty())
            refuse(c, domain, str("\"account_ext\" names no extension"));
        else if (!csv_work && !form.type.equals("extensions") && form.account.is_empty())
            refuse(c, domain, str("\"account\" names no account"));
        else if (!refusal.is_empty())
            refuse(c, domain, refusal);
        else
            refuse(c, domain, str("a name is in use or not valid (the line before says which)"));
        return;
    }
    answer_json(c, str("{}"));
}

} // namespace

int accounts_requested(const str& request_type, const str& account_ext, const str& account, const str& csv,
                       const str& type)
{
    if (request_type.equals("modify"))
        return 0;
    if (!request_type.is_empty()) {
        if (!request_type.equals(type))
            return 0;
        if (type.equals("extensions"))
            return account_ext.is_empty() ? 0 : 1;
        int n = 0;
        for (const str& group : str_split(account, ' ')) {
            if (group.is_empty())
                break;
            n++;
        }
        return n;
    }
    const str_vector lines = str_split(csv, '\n');
    if (lines.empty())
        return 0;
    const char separator = csv_separator(lines[0]);
    const str_vector header = str_split(lines[0], separator);
    int type_column = -1;
    for (int i = 0; i < int(header.size()); i++)
        if (csv_field(header[i]).equals("type"))
            type_column = i;
    if (type_column < 0)
        return 0;
    int n = 0;
    for (size_t i = 1; i < lines.size(); i++) {
        const str_vector fields = str_split(lines[i], separator);
        if (int(fields.size()) > type_column && csv_field(fields[type_column]).equals(type))
            n++;
    }
    return n;
}

bool macs_well_formed(const str& macs)
{
    for (const str& mac : str_split_list(macs, ' ')) {
        const str digits = mac.replace_all(str(":"), str());
        if (digits.length() != 12)
            return false;
        for (int i = 0; i < digits.length(); i++)
            if (hex_digit_value(static_cast<unsigned char>(digits.at(i))) < 0)
                return false;
    }
    return true;
}

void rest_domain_addacc(tcp_connection& c, int domain, const str& method, const str& body, const str& x)
{
    if (!check_domain_admin(c, domain)
        || (!is_system_administrator(c) && ctrl_read_registry(setting::ac_dom_admin).equals("false"))) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, str("{}"));
    } else if (method.equals("POST") || method.equals("PUT")) {
        create_accounts(c, domain, body);
    } else if (method.equals("DELETE")) {
        const int account = x.is_empty() ? 0 : find_account(domain, x);
        if (account != 0 && get_account_domain(account) == domain)
            delete_user(account);
        else
            log_rest_refusal(domain, format("no enabled account %j in the domain; nothing deleted",
                                            format_arg_str(x)));
        answer_json(c, str(account != 0 ? "true" : "false"));
    } else {
        answer_unsupported(c, "REST: Unsupported call for domain admins", domain);
    }
}
