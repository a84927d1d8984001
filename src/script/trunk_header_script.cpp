// The trunk header script; see trunk_header_script.h.
#include "script/trunk_header_script.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "script/script_calls.h"
#include "script/trunk_number.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"

namespace {

script_value row_object(const table& t, int row)
{
    std::map<str, str> cells;
    t.get_row_map(row, cells);
    script_value object = script_value::object();
    for (const auto& [name, value] : cells)
        if (!t.is_encrypted(name))
            object.set(name, value);
    return object;
}

str header_text(const script_value& value)
{
    if (value.is_object() && value.has("name") && value.has("uri")) {
        name_addr printed{sip_uri(value.member("uri").as_text())};
        printed.set_display_name(value.member("name").as_text());
        return printed.to_text();
    }
    return value.text_or_json();
}

} // namespace

bool run_trunk_header_script(int trunk, int account, int call, bool hide, const str& request_uri, const str& ani,
                             const str& caller_name, const str& number, std::map<str, str>& headers)
{
    const str file = trunk_script_file(trunk);
    if (file.is_empty())
        return false;
    script_value legs = script_value::array();
    for (const int leg : tbl_legs.find_all(col::legs::ref, str(call, 0)))
        legs.push(row_object(tbl_legs, leg));
    script_value request = script_value::object();
    request.set("cobj", row_object(tbl_cobjs, call))
        .set("legs", legs)
        .set("settings", trunk_script_settings(trunk))
        .set("uri", request_uri)
        .set("ani", ani)
        .set("cnam", caller_name)
        .set("number", number)
        .set("clip", script_value::boolean(hide))
        .set("user", get_account_name(account));
    const script_result r =
        run_script_entry(entry_trunk_header, {request}, {tbl_trunks.get(trunk, col::trunks::name)}, file, trunk);
    if (!r.ok())
        return false;
    if (r.value.is_object())
        for (const auto& [name, value] : r.value.members)
            headers[name] = header_text(value);
    return true;
}
