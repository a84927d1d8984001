#include "pbx/domain/domain_lists.h"

#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/time_text.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_names.h"
#include "pbx/number/number_formats.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/call/dial_number.h"
#include "pbx/srvflag/service_flags.h"
#include "system/registry.h"

namespace {

// ,"key":value for one text cell.
void add_text(str& out, const char* key, const str& value)
{
    out += format(",\"%s\":%j", format_arg_cstr(key), format_arg_str(value));
}

// Seconds until the extension's plug-and-play window closes; 0 when none is
// open.
int pnp_seconds_left(const str& pnp_open)
{
    if (pnp_open.is_empty())
        return 0;
    const int64_t left = ns_diff_seconds(time_from_hex(pnp_open), time_ns::now());
    if (left <= 0)
        return 0;
    // A corrupt cell could decode to a time centuries away; an int holds
    // the count of any real window.
    return left > INT32_MAX ? INT32_MAX : int(left);
}

void add_extension_keys(str& out, int account, int default_plan)
{
    const int row = tbl_users.get(account, col::users::id).to_int();
    auto ext = [row](const str& column) { return tbl_extensions.get(row, column); };
    out += format(",\"pnp\":%j", format_arg_int(pnp_seconds_left(ext(col::extensions::pnp_open))));
    add_text(out, "position", ext(col::extensions::position));
    add_text(out, "department", tbl_users.get(account, col::users::department));
    add_text(out, "building", tbl_users.get(account, col::users::building));
    const str euse = ext(col::extensions::euse);
    add_text(out, "euse", euse);
    if (euse == "hotel") {
        add_text(out, "checkedin", ext(col::extensions::checked_in));
        add_text(out, "accesslevel", ext(col::extensions::access_level));
    }
    const int plan = get_account_dial_plan(account);
    if (plan != 0 && plan != default_plan)
        add_text(out, "dialplan", tbl_dial_plan.get(plan, col::dial_plan::name));
    out += format(",\"regs\":%j", format_arg_int(tbl_registrations.count_2col(
                                      col::registrations::tuser, str(account, 0), col::registrations::event, str())));
    add_text(out, "cell", ext(col::extensions::cell_dis));
    add_text(out, "callin", ext(col::extensions::cell_in));
    add_text(out, "email", ext(col::extensions::email_address));
    out += format(",\"dnd\":%j", format_arg_bool(is_dnd_active(account, 0)));
    add_text(out, "cfa", ext(col::extensions::cfa));
    add_text(out, "last", ext(col::extensions::lastcall));
    add_text(out, "vm", ext(col::extensions::vm_indicator));
    if (!check_password_strength(ext(col::extensions::password)))
        out += str(",\"secure_sip_pass\":false");
    if (!check_password_strength(ext(col::extensions::web_pass)))
        out += str(",\"secure_web_pass\":false");
    const str pin = ext(col::extensions::mb_pin);
    if (!pin.is_empty() && !check_pin_strength(pin))
        out += str(",\"secure_pin\":false");
}

}  // namespace

str write_domain_list_json(int domain, const str& type_filter)
{
    const resultset accounts = tbl_users.find_all(col::users::domain, decimal_key(domain));
    const int default_plan = tbl_domains.get(domain, col::domains::default_dialplan).to_int();
    str out("{\"action\":\"domain-list\",\"accounts\":[");
    bool first = true;
    for (int account : accounts) {
        const str type = tbl_users.get(account, col::users::type);
        if (!type_filter.is_empty() && type != type_filter)
            continue;
        if (!first)
            out += str(",\r\n");
        first = false;
        str aliases;
        for (int alias : tbl_user_alias.find_all(col::user_alias::user, decimal_key(account))) {
            if (!aliases.is_empty())
                aliases += str(",");
            aliases += str("\"") + json_escape_string(tbl_user_alias.get(alias, col::user_alias::name)) + str("\"");
        }
        out += format("{\"id\":%j,\"account\":%j,\"alias\":[%s],\"ani\":%j,\"type\":%j,\"disabled\":%j,"
                      "\"visible\":%j,\"name\":%j",
                      format_arg_int(account), format_arg_str(get_account_name(account)), format_arg_str(aliases),
                      format_arg_str(tbl_users.get(account, col::users::ani)), format_arg_str(type),
                      format_arg_str(tbl_users.get(account, col::users::disabled)),
                      format_arg_str(tbl_users.get(account, col::users::visible)),
                      format_arg_str(format_display_name(account)));
        if (type_filter == "extensions")
            add_extension_keys(out, account, default_plan);
        else if (type_filter == "srvflags")
            add_text(out, "state", service_flag_state(account));
        out += str("}");
    }
    out += format("],\"change\":%j}", format_arg_str(ctrl_read_registry(setting::ac_dom_admin)));
    return out;
}

str write_domains_json()
{
    // One pass over the registrations, not one per domain.
    std::unordered_map<int, int> registrations;
    for (int row : tbl_registrations.find_all(col::registrations::event, str()))
        registrations[tbl_registrations.get(row, col::registrations::domain).to_int()]++;
    std::vector<str> objects;
    for (int domain : tbl_domains.all_rows()) {
        const str id(domain, 0);
        std::vector<str> names;
        for (int alias : tbl_domain_alias.find_all(col::domain_alias::domain, id))
            names.push_back(format("%j", format_arg_str(tbl_domain_alias.get(alias, col::domain_alias::name))));
        str aliases;
        for (const str& name : names) {
            if (!aliases.is_empty())
                aliases += str(",");
            aliases += name;
        }
        const auto found = registrations.find(domain);
        objects.push_back(format(
            "{\"id\":%j,\"name\":%j,\"alias\":[%s],\"country\":%j,\"extensions\":%j,\"accounts\":%j,"
            "\"registrations\":%j}",
            format_arg_int(domain), format_arg_str(tbl_domains.get(domain, col::domains::name)),
            format_arg_str(aliases), format_arg_str(tbl_domains.get(domain, col::domains::country_code)),
            format_arg_int(tbl_users.count_2col(col::users::domain, id, col::users::type, str("extensions"))),
            format_arg_int(tbl_users.count(col::users::domain, id)),
            format_arg_int(found == registrations.end() ? 0 : found->second)));
    }
    str body;
    for (const str& object : objects) {
        if (!body.is_empty())
            body += str(",");
        body += object;
    }
    return format("[%s]", format_arg_str(body));
}
