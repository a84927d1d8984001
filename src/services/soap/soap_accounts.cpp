// See soap_accounts.h.
#include "services/soap/soap_accounts.h"

#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_import.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/billing/amounts.h"
#include "pbx/domain/change_log.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/domain/domains.h"
#include "net/connection/web_sessions.h"
#include "services/soap/soap_frame.h"

namespace {

// The account types whose accounts have a row in the table of that name.
const char* const typed_tables[] = {"extensions", "acds",     "hunts",  "hoots",       "attendants", "callingcards",
                                    "srvflags",   "ivrnodes", "alerts", "conferences", "orbits"};

table* typed_table(const str& type)
{
    for (const char* name : typed_tables)
        if (type.equals(name))
            return table_by_name(type);
    return nullptr;
}

str index_answer(const char* name, int index)
{
    return soap_answer(name, soap_tag("Index", str(index, 0)));
}

// Domain, Type and Name of an account operation, with the free
// parameters when they are kept; the type lower-cased.
struct account_request {
    str domain_name, type, name;
    soap_parameters params;
    int domain = 0;
    int account = 0;
};

// Reads the request and finds its domain; false (logged) when a field is
// missing or the domain unknown.
bool read_account_request(const str& inner, bool with_params, account_request& r)
{
    soap_read_fields(inner, {{"Domain", &r.domain_name}, {"Type", &r.type}, {"Name", &r.name}}, true,
                     with_params ? &r.params : nullptr, "Other parameter %s, %s");
    if (!soap_require(inner, {&r.domain_name, &r.type, &r.name}))
        return false;
    r.type = r.type.to_lower();
    r.domain = soap_find_domain(r.domain_name, "Wrong domain %s");
    return r.domain != 0;
}

// The account that carries Name exactly as given in the domain (no
// lower-casing, disabled accounts included; 0 for an alias row without
// one); false (logged) when no alias carries it.
bool find_named_account(account_request& r)
{
    const int alias =
        tbl_user_alias.find_first_2col(col::user_alias::domain, str(r.domain, 0), col::user_alias::name, r.name);
    if (alias == 0) {
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format("Could not find user %s", format_arg_str(r.name)));
        return false;
    }
    r.account = tbl_user_alias.get(alias, col::user_alias::user).to_int();
    return true;
}

void log_no_account(const account_request& r)
{
    if (is_log_enabled(fac_soap, 5))
        soap_log(5, format("Could not find %s account %s", format_arg_str(r.type), format_arg_str(r.name)));
}

// Writes each free parameter of an account: a column of "users" on the
// account row; for an extension a column of "extensions" through the one
// write path of account settings, with a change-log entry (a secret shown
// as a fingerprint); else a column of the type's own table on the type row.
void apply_account_parameters(const soap_parameters& params, int account, const str& type, table* own, int row,
                              const char* change_format)
{
    for (const auto& [name, value] : params) {
        if (soap_is_account_structure(name)) {
            if (is_log_enabled(fac_soap, 5))
                soap_log(5, format("Parameter %s cannot be set", format_arg_str(name)));
        } else if (tbl_users.column_index(name) >= 0) {
            tbl_users.set(account, name, value, save::now_and_notify);
        } else if (type.equals("extensions") && tbl_extensions.column_index(name) >= 0) {
            log_account_change(account, {},
                               format(change_format, format_arg_str(name), format_arg_str(soap_loggable_value(name, value))));
            set_account_setting(account, name, value);
        } else if (own && own->column_index(name) >= 0) {
            own->set(row, name, value, save::now_and_notify);
        } else if (is_log_enabled(fac_soap, 5)) {
            soap_log(5, format("Unknown parameter %s", format_arg_str(name)));
        }
    }
}

// Reads a stored or given money text; an empty text is 0. An Amount
// without any digit is 0 as well (it adds nothing); any other text that is
// no decimal number is refused, so that a typing error never replaces a
// balance.
bool read_amount(const str& text, amount& out)
{
    out = amount();
    if (text.is_empty() || parse_amount(text, out))
        return true;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) >= '0' && text.at(i) <= '9')
            return false;
    return true;
}

} // namespace

bool soap_session_may_act(const web_session& session, int domain, int account)
{
    if (is_admin_level(session.level))
        return true;
    auto value = [&](const char* key) {
        auto it = session.values.find(str(key));
        return it == session.values.end() ? 0 : it->second.to_int();
    };
    if (domain == 0 || value("domain") != domain)
        return false;
    // A session still at the login level may carry an account id before
    // its login is complete (a second factor pending): it acts for nobody.
    return session.level == web_level_domain ||
           (session.level == web_level_user && account != 0 && value("id") == account);
}

str soap_get_registrations(const str& inner)
{
    str extension, domain_name;
    soap_read_fields(inner, {{"Extension", &extension}, {"Domain", &domain_name}}, true);
    const char* answer = "GetRegResponse";
    if (!soap_require(inner, {&extension, &domain_name}))
        return soap_answer(answer, soap_ok(false));
    const int domain = soap_find_domain(domain_name, "Wrong domain name (%s)");
    if (domain == 0)
        return soap_answer(answer, soap_ok(false));
    const int account = find_account(domain, extension);
    if (account == 0) {
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format("User (%s) not found", format_arg_str(extension)));
        return soap_answer(answer, soap_ok(false));
    }
    str fields;
    for (int row : tbl_registrations.find_all(col::registrations::fuser, str(account, 0))) {
        const str event = tbl_registrations.get(row, col::registrations::event);
        fields.append(str("<Registration>"));
        fields.append(soap_tag("Type", event.is_empty() ? str("REGISTER") : event));
        // The registrar keeps a phone's own account in "tuser" too: only a
        // subscription names a watched account.
        const int target = event.is_empty() ? 0 : tbl_registrations.get(row, col::registrations::tuser).to_int();
        if (target != 0)
            fields.append(soap_tag("Target", get_account_name(target)));
        fields.append(soap_tag("Contact", tbl_registrations.get(row, col::registrations::contact)));
        fields.append(soap_tag("Device", tbl_registrations.get(row, col::registrations::user_agent)));
        fields.append(str("</Registration>"));
    }
    return soap_answer(answer, fields);
}

str soap_get_registration_count(const str& inner)
{
    str domain_name;
    soap_read_fields(inner, {{"Domain", &domain_name}}, true);
    const char* answer = "GetRegCountResponse";
    if (!soap_require(inner, {&domain_name}))
        return soap_answer(answer, soap_ok(false));
    const int domain = soap_find_domain(domain_name, "Wrong domain name (%s)");
    if (domain == 0)
        return soap_answer(answer, soap_ok(false));
    const int count =
        tbl_registrations.count_2col(col::registrations::domain, str(domain, 0), col::registrations::event, str());
    return soap_answer(answer, soap_tag("RegistrationCount", str(count, 0)));
}

str soap_count_registrations(const str& inner)
{
    str user, domain_name;
    soap_read_fields(inner, {{"User", &user}, {"Domain", &domain_name}}, true);
    int count = -1;
    if (domain_name.is_empty()) {
        count = tbl_registrations.count(col::registrations::event, str());
    } else {
        const int domain = find_domain(domain_name);
        const int account = domain != 0 && !user.is_empty() ? find_account(domain, user) : 0;
        if (domain != 0 && user.is_empty())
            count = tbl_registrations.count_2col(col::registrations::domain, str(domain, 0),
                                                 col::registrations::event, str());
        else if (account != 0)
            count = tbl_registrations.count_2col(col::registrations::fuser, str(account, 0),
                                                 col::registrations::event, str());
    }
    return soap_answer("CountRegistrationsResponse", count < 0 ? str() : soap_tag("Result", str(count, 0)));
}

str soap_add_credit(const str& inner)
{
    str extension, domain_name, amount_text;
    soap_read_fields(inner, {{"Extension", &extension}, {"Domain", &domain_name}, {"Amount", &amount_text}}, false);
    const char* answer = "AddCreditResponse";
    if (!soap_require(inner, {&domain_name, &amount_text}))
        return soap_answer(answer, soap_ok(false));
    const int domain = soap_find_domain(domain_name, "Wrong domain name (%s)");
    if (domain == 0)
        return soap_answer(answer, soap_ok(false));
    int account = 0;
    if (!extension.is_empty()) {
        account = find_account(domain, extension);
        if (account == 0) {
            if (is_log_enabled(fac_soap, 5))
                soap_log(5, format("User (%s) not found", format_arg_str(extension)));
            return soap_answer(answer, soap_ok(false));
        }
    }
    table& target = account != 0 ? tbl_users : tbl_domains;
    const int row = account != 0 ? account : domain;
    const str& column = account != 0 ? col::users::credit : col::domains::credit;
    const str stored = target.get(row, column);
    amount given;
    str credit;
    if (!read_amount(amount_text, given) || !add_to_stored_amount(stored, given, credit)) {
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format("Invalid amount %s for credit %s", format_arg_str(amount_text), format_arg_str(stored)));
        return soap_answer(answer, soap_ok(false));
    }
    target.set(row, column, credit, save::now_and_notify);
    return soap_answer(answer, soap_ok(true) + soap_tag("CreditBalance", credit));
}

str soap_refer_call(web_session& session, const str& inner)
{
    // Only these two names, written exactly so, are read.
    str user, destination;
    for (const soap_child& child : soap_children(inner, false)) {
        if (child.name.equals("User"))
            user = child.element.get_value();
        else if (child.name.equals("Destination"))
            destination = child.element.get_value();
    }
    const str answer = soap_answer("ReferCallResponse", str());
    const int account = user.is_empty() ? 0 : find_account_by_address(user);
    if (account == 0)
        return answer;
    if (!soap_session_may_act(session, get_account_domain(account), account)) {
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format("No permission to transfer the call of %s", format_arg_str(user)));
        return answer;
    }
    const int leg = tbl_legs.find_first(col::legs::ext, str(account, 0));
    if (leg == 0)
        return answer;
    refer_event event;
    event.port = tbl_legs.get(leg, col::legs::id);
    event.refer_to = destination;
    handle_refer(event);
    return answer;
}

str soap_create_domain(const str& inner)
{
    str name, aliases;
    soap_parameters params;
    soap_read_fields(inner, {{"Name", &name}, {"alias", &aliases}}, true, &params, "Other parameter %s, %s");
    const char* answer = "CreateDomainResponse";
    if (!soap_require(inner, {&name}))
        return index_answer(answer, 0);
    std::vector<str> names{name};
    for (const str& alias : str_words(aliases, str(" ")))
        names.push_back(alias);
    if (!create_domain(names).equals("ok")) {
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format("domain %s creation failed", format_arg_str(name)));
        return index_answer(answer, 0);
    }
    const int domain = find_domain(name);
    soap_apply_parameters(params, {{&tbl_domains, domain}});
    return index_answer(answer, domain);
}

str soap_delete_domain(const str& inner)
{
    str name, alias_only;
    soap_read_fields(inner, {{"Name", &name}, {"alias", &alias_only}}, true);
    const char* answer = "DeleteDomainResponse";
    if (!soap_require(inner, {&name}))
        return index_answer(answer, 0);
    const int alias = tbl_domain_alias.find_first(col::domain_alias::name, name);
    const int domain = alias == 0 ? 0 : tbl_domain_alias.get(alias, col::domain_alias::domain).to_int();
    if (domain == 0)
        return index_answer(answer, 0);
    if (alias_only.equals("true")) {
        delete_domain_alias(alias);
    } else {
        // The last alias removed takes the domain with it.
        for (int row : tbl_domain_alias.find_all(col::domain_alias::domain, str(domain, 0)))
            delete_domain_alias(row);
    }
    return index_answer(answer, domain);
}

str soap_create_account(const str& inner)
{
    account_request r;
    const char* answer = "CreateAccountResponse";
    if (!read_account_request(inner, true, r))
        return index_answer(answer, 0);
    web_session acting = soap_acting_session(r.domain, true);
    const int account = create_user_for_session(acting, str_words(r.name, str(" ")), r.type);
    if (account == 0) {
        if (is_log_enabled(fac_soap, 5))
            soap_log(5, format("User already exists %s", format_arg_str(r.name)));
        return index_answer(answer, 0);
    }
    table* own = typed_table(r.type);
    const int row = own ? add_account_type_row(account, r.type, false) : 0;
    if (row != 0) {
        apply_account_parameters(r.params, account, r.type, own, row, "SOAP: Create account value %s to %s");
    }
    return index_answer(answer, account);
}

str soap_modify_account(const str& inner)
{
    account_request r;
    const char* answer = "ModifyAccountResponse";
    if (!read_account_request(inner, true, r) || !find_named_account(r))
        return index_answer(answer, 0);
    const int row = r.account == 0 ? 0 : tbl_users.get(r.account, col::users::id).to_int();
    if (r.account == 0 || row == 0 || !tbl_users.get(r.account, col::users::type).equals(r.type)) {
        log_no_account(r);
        return index_answer(answer, r.account);
    }
    apply_account_parameters(r.params, r.account, r.type, typed_table(r.type), row,
                             "SOAP: Modifz account value %s to %s");
    return index_answer(answer, r.account);
}

str soap_delete_account(const str& inner)
{
    account_request r;
    const char* answer = "DeleteAccountResponse";
    if (!read_account_request(inner, false, r) || !find_named_account(r))
        return index_answer(answer, 0);
    if (r.account == 0) {
        log_no_account(r);
        return index_answer(answer, 0);
    }
    delete_account_aliases(r.account);
    return index_answer(answer, r.account);
}
