#include "pbx/locale/list_views.h"

#include <cmath>

#include "core/clock.h"
#include "core/format.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/trunk/domain_trunks.h"

namespace {

// Seconds between two monotonic times, rounded to the nearest.
int rounded_seconds(int64_t ns)
{
    return int(std::llround(double(ns) / 1e9));
}

// A "%j" field of a cell as text: ",\"key\":value".
str text_field(const char* key, const str& value)
{
    return format(",\"%s\":%j", format_arg_cstr(key), format_arg_str(value));
}

}  // namespace

void write_messages_json(int account, std::list<str>& out)
{
    out.push_back(str("["));
    if (is_extension(account)) {
        bool first = true;
        for (int row : tbl_messages.find_all(col::messages::user, decimal_key(account))) {
            auto get = [row](const str& column) { return tbl_messages.get(row, column); };
            out.push_back(format("%s{\"id\":%j,\"type\":%j,\"from\":%j,\"to\":%j,\"start\":%j,\"duration\":%j,"
                                 "\"new\":%j,\"attribute\":%j}",
                                 format_arg_cstr(first ? "" : ",\n"), format_arg_int(row),
                                 format_arg_str(get(col::messages::type)), format_arg_str(get(col::messages::from)),
                                 format_arg_str(get(col::messages::to)), format_arg_str(get(col::messages::start)),
                                 format_arg_int(get(col::messages::duration).to_int()),
                                 format_arg_str(get(col::messages::new_)),
                                 format_arg_str(get(col::messages::urgent))));
            first = false;
        }
    }
    out.push_back(str("]"));
}

void write_domain_trunks_json(int domain, std::list<str>& out)
{
    out.push_back(str("["));
    bool first = true;
    for (int row : list_domain_trunks(domain)) {
        if (!first)
            out.push_back(str(","));
        first = false;
        out.push_back(format("{\"id\":%j,\"name\":%j}", format_arg_int(row),
                             format_arg_str(tbl_trunks.get(row, col::trunks::name))));
    }
    out.push_back(str("]"));
}

void write_domain_extensions_json(int domain, std::list<str>& out)
{
    static const str* const extension_columns[] = {
        &col::extensions::first_name, &col::extensions::display_name, &col::extensions::mb_enable,
        &col::extensions::fax,        &col::extensions::email_address, &col::extensions::euse,
        &col::extensions::tz,
    };
    static const str* const user_columns[] = {
        &col::users::credit, &col::users::acdani, &col::users::ani,
        &col::users::epid,   &col::users::dial_plan, &col::users::disabled,
    };
    out.push_back(str("["));
    bool first = true;
    const resultset rows =
        tbl_users.find_all_2col(col::users::domain, decimal_key(domain), col::users::type, str("extensions"));
    for (int account : rows) {
        if (!first)
            out.push_back(str(","));
        first = false;
        const int extension = tbl_users.get(account, col::users::id).to_int();
        str object = format("{\"id\":%j", format_arg_int(account));
        for (const str* column : extension_columns)
            object += format(",%j:%j", format_arg_str(*column), format_arg_str(tbl_extensions.get(extension, *column)));
        std::vector<str> names;
        for (int alias : tbl_user_alias.find_all(col::user_alias::user, decimal_key(account)))
            names.push_back(format("%j", format_arg_str(tbl_user_alias.get(alias, col::user_alias::name))));
        object += format(",\"alias\":%j", format_arg_json_list(names));
        for (const str* column : user_columns)
            object += format(",%j:%j", format_arg_str(*column), format_arg_str(tbl_users.get(account, *column)));
        object += str("}");
        out.push_back(object);
    }
    out.push_back(str("]"));
}

void write_domain_registrations_json(int domain, std::list<str>& out)
{
    const int64_t now = time_ns::now().value;
    out.push_back(str("["));
    bool first = true;
    for (int row : tbl_registrations.find_all_2col(col::registrations::domain, decimal_key(domain),
                                                   col::registrations::event, str())) {
        if (!first)
            out.push_back(str(","));
        first = false;
        auto get = [row](const str& column) { return tbl_registrations.get(row, column); };
        const str date = get(col::registrations::date);
        const str start = get(col::registrations::start);
        const int duration = date.is_empty() ? 0 : rounded_seconds(int64_t(date.hex_value()) - now);
        const int total = start.is_empty() ? 0 : rounded_seconds(now - int64_t(start.hex_value()));
        const int account = get(col::registrations::fuser).to_int();
        str object = format("{\"id\":%j,\"user\":%j,\"ua\":%j,\"duration\":%j,\"total\":%j", format_arg_int(account),
                            format_arg_str(get_account_name(account)),
                            format_arg_str(get(col::registrations::user_agent)), format_arg_int(duration),
                            format_arg_int(total));
        object += text_field("www", get(col::registrations::www));
        object += text_field("contact", get(col::registrations::contact));
        object += text_field("adr", get(col::registrations::adr));
        object += str("}");
        out.push_back(object);
    }
    out.push_back(str("]"));
}
