// See soap_operations.h.
#include "services/soap/soap_operations.h"

#include <map>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_import.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/billing/amounts.h"
#include "pbx/domain/change_log.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/trunk/trunk_admin.h"
#include "net/connection/web_sessions.h"
#include "services/soap/soap_frame.h"
#include "system/secret_names.h"

namespace {

namespace usr = col::users;

const char* const set_answer = "SetExtensionParameterResponse";

str index_field(int row)
{
    return soap_tag("Index", str(row, 0));
}

// The enabled extension at "name@domain", 0 for anything else.
int find_extension(const str& address)
{
    const int account = find_account_by_address(address);
    return is_extension(account) ? account : 0;
}

// A plan or location of the extension's domain by name (both tables name
// their rows in "name" and their domain in "domain"): the account's column
// becomes its row; an unknown name changes nothing and is logged.
void set_named_row(int account, table& named, str_key column, const char* what, const str& value)
{
    const int domain = get_account_domain(account);
    const int row = named.find_first_2col(str("name"), value, str("domain"), str(domain, 0));
    if (row != 0) {
        tbl_users.set(account, column, str(row, 0), save::now_and_notify);
        return;
    }
    PBX_LOG(fac_soap, 4, "SetExtensionParameterRequest: %s %s not found in domain %s", format_arg_cstr(what),
            format_arg_str(value), format_arg_str(get_domain_name(domain)));
}

// The credit plus the amount (an empty one adds nothing). An amount that
// is none, or a stored credit that is none, is refused with a log line:
// neither may turn into some other balance.
bool add_credit(int account, const str& value)
{
    amount added;
    str credit;
    if ((!value.trim(str(" \t\r\n")).is_empty() && !parse_amount(value, added)) ||
        !add_to_stored_amount(tbl_users.get(account, usr::credit), added, credit)) {
        PBX_LOG(fac_soap, 5, "SetExtensionParameterRequest: Credit %s is no amount", format_arg_str(value));
        return false;
    }
    tbl_users.set(account, usr::credit, credit, save::now_and_notify);
    return true;
}

// The domain of a request that needs its object's name and "Domain": 0,
// logged, when either is empty or the domain is unknown.
int required_domain(const str& inner, const str& name, const str& domain_name, const char* domain_format)
{
    if (!soap_require(inner, {&name, &domain_name}))
        return 0;
    return soap_find_domain(domain_name, domain_format);
}

// What the two account families differ in.
struct account_kind {
    const char* name_field;
    const char* type;
    table* type_table;
    // Extensions: settings go through the account settings, after a
    // change-log entry; paging groups: straight into the row, echoed as
    // read.
    bool extension;
    const char* exists_format;
    const char* create_answer;
    const char* delete_answer;
};

const account_kind extension_kind = {"Extension", "extensions", &tbl_extensions, true, "User already exists %s",
                                     "CreateExtensionResponse", "DeleteExtensionResponse"};
const account_kind paging_kind = {"Name", "hoots", &tbl_hoots, false, "Paging already exists %s",
                                  "CreatePagingResponse", "DeletePagingResponse"};

str create_account(const account_kind& kind, const str& inner)
{
    str names, domain_name;
    soap_parameters params;
    soap_read_fields(inner, {{kind.name_field, &names}, {"Domain", &domain_name}}, true, &params,
                     kind.extension ? nullptr : "Other parameter %s, %s");
    const str nothing = soap_answer(kind.create_answer, index_field(0));
    const int domain = required_domain(inner, names, domain_name, "Wrong domain %s");
    if (domain == 0)
        return nothing;
    web_session session = soap_acting_session(domain, true);
    std::vector<str> list;
    for (const str& name : str_split_list(names, ' '))
        list.push_back(name);
    const int account = create_user_for_session(session, list, str(kind.type));
    if (account == 0) {
        PBX_LOG(fac_soap, 5, kind.exists_format, format_arg_str(names));
        return nothing;
    }
    // Written at once: an account must find its per-type row after a
    // restart even when no setting below touches it.
    const int row = add_account_type_row(account, str(kind.type), true);
    // "users" first: a name that both tables have ("dial_plan") goes there.
    for (const auto& [name, value] : params) {
        if (soap_is_account_structure(name)) {
            PBX_LOG(fac_soap, 5, "Parameter %s cannot be set", format_arg_str(name));
        } else if (tbl_users.column_index(name) >= 0) {
            tbl_users.set(account, name, value, save::now_and_notify);
        } else if (kind.type_table->column_index(name) < 0) {
            PBX_LOG(fac_soap, 5, "Unknown parameter %s", format_arg_str(name));
        } else if (kind.extension) {
            log_account_change(account, {},
                               format("SOAP: Create extension value %s to %s", format_arg_str(name),
                                      format_arg_str(soap_loggable_value(name, value))));
            set_account_setting(account, name, value);
        } else {
            kind.type_table->set(row, name, value, save::now_and_notify);
        }
    }
    if (kind.extension)
        fill_extension_bob(row, true);
    return soap_answer(kind.create_answer, index_field(account));
}

str delete_account(const account_kind& kind, const str& inner)
{
    str name, domain_name;
    bool has_name = false, has_domain = false;
    for (const soap_child& child : soap_children(inner, false)) {
        if (child.name.equals_nocase(kind.name_field)) {
            name = child.element.get_value();
            has_name = true;
        } else if (child.name.equals_nocase("domain")) {
            domain_name = child.element.get_value();
            has_domain = true;
        }
        if (has_name && has_domain)
            break;
    }
    if (!has_name || !has_domain) {
        soap_log(5, str("Invalid SOAP message"), inner);
        return soap_answer(kind.delete_answer, soap_ok(false));
    }
    const int account = find_account_by_address(name + str("@") + domain_name);
    if (account != 0 && tbl_users.get(account, usr::type) == kind.type) {
        delete_user(account);
        return soap_answer(kind.delete_answer, soap_ok(true));
    }
    soap_log(5, str("User does not exist"), name);
    return soap_answer(kind.delete_answer, soap_ok(false));
}

// The entry's columns in map order; "trunk" names a trunk of the domain
// (or is one of the special texts "-", "+", "*").
void apply_entry(int entry, int domain, const soap_parameters& params)
{
    namespace dpe = col::dial_plan_entry;
    for (const auto& [name, value] : params) {
        if (tbl_dial_plan_entry.column_index(name) < 0) {
            PBX_LOG(fac_soap, 5, "Unknown parameter %s", format_arg_str(name));
            continue;
        }
        str stored = value;
        if (name == dpe::trunk) {
            const int trunk = tbl_trunks.find_first_2col(col::trunks::domain, str(domain, 0), col::trunks::name, value);
            if (trunk != 0) {
                stored = str(trunk, 0);
            } else if (!(value == "-" || value == "+" || value == "*")) {
                PBX_LOG(fac_soap, 5, "Could not find the trunk %s. Dialplan will not be setup right",
                        format_arg_str(value));
                stored = str();
            }
        }
        tbl_dial_plan_entry.set(entry, name, stored, save::now_and_notify);
    }
}

// "Name" and "Domain" of a deletion, both required; the domain they name,
// 0 (logged) when a field is missing or names no domain.
int read_name_and_domain(const str& inner, str& name, str& domain_name, const char* domain_format)
{
    soap_read_fields(inner, {{"Name", &name}, {"Domain", &domain_name}}, false);
    return required_domain(inner, name, domain_name, domain_format);
}

void add_entry(int plan, int domain, const soap_parameters& params)
{
    const int entry = tbl_dial_plan_entry.new_row(false);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::id, str(plan, 0), save::now_and_notify);
    apply_entry(entry, domain, params);
}

} // namespace

int find_dial_plan(int domain, const str& name)
{
    return tbl_dial_plan.find_first_2col(col::dial_plan::domain, str(domain, 0), col::dial_plan::name, name);
}

bool dial_plan_has_pattern(int plan, const str& pattern)
{
    if (plan <= 0)
        return false;
    return tbl_dial_plan_entry.find_first_2col(col::dial_plan_entry::id, str(plan, 0), col::dial_plan_entry::pattern,
                                               pattern) != 0;
}

str soap_set_extension_parameter(const str& inner)
{
    str address, parameter, value;
    soap_read_fields(inner, {{"Extension", &address}, {"Parameter", &parameter}, {"Value", &value}}, false);
    const int account = find_extension(address);
    if (account == 0)
        return soap_answer(set_answer, soap_ok(false));
    if (parameter == "dial_plan") {
        set_named_row(account, tbl_dial_plan, usr::dial_plan, "Dial plan", value);
        return soap_answer(set_answer, str());
    }
    if (parameter == "location") {
        set_named_row(account, tbl_locations, usr::location, "Location", value);
        return soap_answer(set_answer, str());
    }
    if (parameter.left(10) == "check-sync") {
        PBX_LOG(fac_general, 1, "Anybody still set check-sync?");
        return soap_answer(set_answer, str());
    }
    if (parameter == "add-credit")
        return soap_answer(set_answer, soap_ok(add_credit(account, value)));
    if (tbl_extensions.column_index(parameter) >= 0) {
        log_account_change(account, {},
                           format("SOAP: Set %s to %s", format_arg_str(parameter),
                                  format_arg_str(soap_loggable_value(parameter, value))));
        set_account_setting(account, parameter, value);
        return soap_answer(set_answer, soap_ok(true));
    }
    if (soap_is_account_structure(parameter)) {
        PBX_LOG(fac_soap, 5, "Parameter %s cannot be set", format_arg_str(parameter));
        return soap_answer(set_answer, soap_ok(false));
    }
    if (tbl_users.column_index(parameter) >= 0) {
        tbl_users.set(account, parameter, value, save::now_and_notify);
        return soap_answer(set_answer, soap_ok(true));
    }
    PBX_LOG(fac_soap, 5, "Unknown parameter %s", format_arg_str(parameter));
    return soap_answer(set_answer, soap_ok(false));
}

str soap_reset_extension_parameter(web_session& session, const str& inner)
{
    // Absent means keep; a present element keeps only when it says "true".
    str address, keep("true");
    soap_read_fields(inner, {{"Extension", &address}, {"KeepPassword", &keep}}, false);
    const int account = find_extension(address);
    if (account == 0)
        return soap_answer(set_answer, soap_ok(false));
    log_account_change(account, {}, str("SOAP: Reset extension"));
    set_account_setting(account, str("vm_indicator"), str("0/0 (0/0)"));
    publish_mwi(account, 0);
    reboot_account_phones(account);
    reset_extension(account, &session, keep.equals_nocase("true"));
    return soap_answer(set_answer, soap_ok(true));
}

str soap_create_extension(const str& inner)
{
    return create_account(extension_kind, inner);
}

str soap_create_paging(const str& inner)
{
    return create_account(paging_kind, inner);
}

str soap_delete_extension(const str& inner)
{
    return delete_account(extension_kind, inner);
}

str soap_delete_paging(const str& inner)
{
    return delete_account(paging_kind, inner);
}

str soap_create_dialplan(const str& inner)
{
    str name, domain_name;
    soap_parameters entry;
    for (const soap_child& child : soap_children(inner, true)) {
        if (child.name == "name") {
            name = child.element.get_value();
        } else if (child.name == "domain") {
            domain_name = child.element.get_value();
        } else if (child.name == "entry") {
            // Every Entry adds to the one entry this request can make.
            for (const soap_child& column : soap_children(child.element.text, true)) {
                const str value = column.element.get_value();
                PBX_LOG(fac_soap, 9, "Other parameter %s, %s", format_arg_str(column.name), format_arg_str(value));
                entry[column.name] = value;
            }
        }
    }
    const str nothing = soap_answer("CreateDialplanResponse", index_field(0));
    const int domain = required_domain(inner, name, domain_name, "Wrong domain %s");
    if (domain == 0)
        return nothing;
    const int plan = find_dial_plan(domain, name);
    if (plan != 0) {
        const auto given = entry.find(col::dial_plan_entry::pattern);
        const str pattern = given == entry.end() ? str() : given->second;
        if (dial_plan_has_pattern(plan, pattern))
            PBX_LOG(fac_soap, 5, "dialplan pattern already exists %s", format_arg_str(pattern));
        else if (!entry.empty())
            add_entry(plan, domain, entry);
        return nothing;
    }
    const int created = tbl_dial_plan.new_row(false);
    if (created == 0)
        return nothing;
    tbl_dial_plan.set(created, col::dial_plan::name, name, save::now_and_notify);
    tbl_dial_plan.set(created, col::dial_plan::domain, str(domain, 0), save::now_and_notify);
    if (!entry.empty())
        add_entry(created, domain, entry);
    return soap_answer("CreateDialplanResponse", index_field(created));
}

str soap_delete_dialplan(const str& inner)
{
    str name, domain_name;
    const str failed = soap_answer("DeleteDialplanResponse", soap_ok(false));
    const int domain = read_name_and_domain(inner, name, domain_name, "Wrong domain %s");
    if (domain == 0)
        return failed;
    str fields;
    for (int plan : tbl_dial_plan.find_all(col::dial_plan::domain, str(domain, 0))) {
        if (tbl_dial_plan.get(plan, col::dial_plan::name) != name)
            continue;
        delete_dial_plan(plan);
        fields = fields + soap_ok(true);
    }
    if (!fields.is_empty())
        return soap_answer("DeleteDialplanResponse", fields);
    PBX_LOG(fac_soap, 5, "dialplan(%s) does not exists", format_arg_str(name));
    return failed;
}

str soap_create_trunk(const str& inner)
{
    soap_parameters args;
    soap_read_fields(inner, {}, true, &args, "trunk parameter %s, %s");
    const auto field = [&](const char* key) {
        const auto found = args.find(str(key));
        return found == args.end() ? str() : found->second;
    };
    const str name = field("name"), domain_name = field("domain");
    const str refused = soap_answer("CreateTrunkResponse", soap_ok(false) + index_field(0));
    const int domain = required_domain(inner, name, domain_name, "Wrong domain name (%s)");
    if (domain == 0)
        return refused;
    web_session session = soap_acting_session(domain, false);
    // A trunk number out of range names no trunk; wrapped, it would change
    // another.
    int named = 0;
    const int trunk = soap_read_number(field("trunk"), named) ? update_trunk_from_args(session, args) : 0;
    if (trunk == 0)
        soap_log(5, str("There was a problem in creating the trunk"));
    return soap_answer("CreateTrunkResponse", index_field(trunk));
}

str soap_delete_trunk_by_name(web_session& session, const str& inner)
{
    str name, domain_name;
    const str failed = soap_answer("DeleteTrunkResponse", soap_ok(false));
    const int domain = read_name_and_domain(inner, name, domain_name, "Wrong domain name (%s)");
    if (domain == 0)
        return failed;
    bool deleted = false;
    for (int trunk : tbl_trunks.find_all(col::trunks::domain, str(domain, 0))) {
        if (tbl_trunks.get(trunk, col::trunks::name) == name && delete_trunk(session, trunk))
            deleted = true;
    }
    if (deleted)
        return soap_answer("DeleteTrunkResponse", soap_ok(true));
    PBX_LOG(fac_soap, 5, "trunk(%s) does not exists in domain (%s)", format_arg_str(name),
            format_arg_str(domain_name));
    return failed;
}
