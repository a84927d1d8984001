// The trunk number script; see trunk_number.h.
#include "script/trunk_number.h"

#include <map>

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "script/script_calls.h"

script_value trunk_script_settings(int trunk)
{
    std::map<str, str> cells;
    tbl_trunks.get_row_map(trunk, cells);
    script_value settings = script_value::object();
    for (const auto& [name, value] : cells)
        if (!tbl_trunks.is_encrypted(name) && !name.equals("domain"))
            settings.set(name, value);
    return settings;
}

str trunk_script_file(int trunk)
{
    const str code = tbl_trunks.get(trunk, col::trunks::code);
    return code.is_empty() ? str() : format("trunk-%s.js", format_arg_str(code));
}

bool js_trunk_number(int trunk, const std::vector<str>& user_parts, str& did, str& ani)
{
    const str file = trunk_script_file(trunk);
    if (file.is_empty())
        return false;
    const char* const names[] = {"uri", "to", "from", "pai", "ppi", "rpi"};
    script_value request = script_value::object();
    request.set("settings", trunk_script_settings(trunk));
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
        request.set(names[i], i < user_parts.size() ? user_parts[i] : str());
    const script_result r = run_script_entry(entry_trunk_number, {request}, {}, file, trunk);
    if (!r.ok() || !r.value.is_object())
        return false;
    did = r.value.member("did").as_text();
    ani = r.value.member("ani").as_text();
    return true;
}
