#include "pbx/number/dial_plan_form.h"

#include <cstdint>
#include <map>

#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/csv_text.h"
#include "net/connection/web_sessions.h"

bool is_dial_plan_name_char(unsigned char byte)
{
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
        return true;
    switch (byte) {
    case ' ':
    case '&':
    case '+':
    case '-':
    case '.':
    case '/':
    case '_':
        return true;
    default:
        return false;
    }
}

void add_dial_plan(web_session& session, const str& name)
{
    session.values.erase(str("dom_exists"));
    session.values.erase(str("dom_name"));
    const str trimmed = name.trim(str(" \t\r\n"));

    bool valid = !trimmed.is_empty();
    for (int i = 0; i < trimmed.length() && valid; i++)
        valid = is_dial_plan_name_char(trimmed.at(i));
    if (!valid) {
        session.value(str("dom_name")) = str("true");
        session.value(str("name")) = trimmed;
        return;
    }

    namespace c = col::dial_plan;
    const str domain = session.value(str("domain"));
    if (tbl_dial_plan.find_first_2col(c::domain, domain, c::name, trimmed) > 0) {
        session.value(str("dom_exists")) = str("true");
        session.value(str("name")) = trimmed;
        return;
    }
    const int row = tbl_dial_plan.new_row(false);
    if (row <= 0)
        return;
    tbl_dial_plan.set(row, c::domain, domain, save::later);
    tbl_dial_plan.set(row, c::name, trimmed, save::now);
    session.values.erase(str("name"));
}

namespace {

// The trunk column holds either a row of "trunks" or a free text. A number
// outside the row range is no row: reading it through a wrapping
// conversion would name an unrelated trunk.
str entry_trunk_text(const str& trunk)
{
    if (!trunk.is_integer())
        return trunk;
    const int64_t row = trunk.to_int64();
    if (row < 1 || row > table_max_row)
        return str();
    return tbl_trunks.get(int(row), col::trunks::name);
}

}  // namespace

str export_dial_plan_csv(const str& plan)
{
    namespace c = col::dial_plan_entry;
    // Entries without a plan are nobody's: "" names no plan.
    if (plan.is_empty())
        return str();
    // A multimap keeps entries of equal preference in insertion (row) order.
    std::multimap<int64_t, str> lines;
    for (int row : tbl_dial_plan_entry.find_all(c::id, plan)) {
        const str preference = tbl_dial_plan_entry.get(row, c::preference);
        str line = preference;
        const str fields[] = {
            entry_trunk_text(tbl_dial_plan_entry.get(row, c::trunk)),
            tbl_dial_plan_entry.get(row, c::cmc),
            tbl_dial_plan_entry.get(row, c::pattern),
            tbl_dial_plan_entry.get(row, c::replacement),
            tbl_dial_plan_entry.get(row, c::sf),
            tbl_dial_plan_entry.get(row, c::dis),
        };
        for (const str& field : fields) {
            line.append_char(';');
            line.append(csv_quote_field(field, ';'));
        }
        line.append_char('\n');
        lines.emplace(preference.to_int64(), line);
    }
    str text;
    for (const auto& [preference, line] : lines)
        text.append(line);
    return escape_js_text(text);
}
