#include "pbx/trunk/trunk_create.h"

#include "core/random.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

str random_hex_group(uint16_t mask, uint16_t bits)
{
    static const char digits[] = "0123456789abcdef";
    const uint16_t value = uint16_t(bits | (mask & uint16_t(random_u32())));
    char out[4];
    for (int i = 0; i < 4; i++)
        out[i] = digits[(value >> (12 - 4 * i)) & 0xf];
    return str(out, 4);
}

str make_uuid_urn()
{
    // RFC 4122 section 4.4: version 4 in the top nibble of the third group,
    // variant bits 10 at the top of the fourth.
    str urn("urn:uuid:");
    urn.append(random_hex_group(0xffff, 0));
    urn.append(random_hex_group(0xffff, 0));
    urn.append(str("-"));
    urn.append(random_hex_group(0xffff, 0));
    urn.append(str("-"));
    urn.append(random_hex_group(0x0fff, 0x4000));
    urn.append(str("-"));
    urn.append(random_hex_group(0x3fff, 0x8000));
    urn.append(str("-"));
    for (int i = 0; i < 3; i++)
        urn.append(random_hex_group(0xffff, 0));
    return urn;
}

void set_trunk_column_from_args(int trunk, const str& column, const std::map<str, str>& args, const str& key,
                                const str& default_value)
{
    const auto found = args.find(key);
    if (found != args.end())
        tbl_trunks.set(trunk, column, found->second, save::later);
    else if (!default_value.is_empty())
        tbl_trunks.set(trunk, column, default_value, save::later);
}

void create_default_dial_plan(int domain, int trunk)
{
    const str domain_id(domain, 0);
    if (tbl_dial_plan.find_first(col::dial_plan::domain, domain_id) > 0)
        return;
    const str current = tbl_domains.get(domain, col::domains::default_dialplan);
    if (!current.is_empty() && tbl_dial_plan.row_exists(current.to_int()))
        return;
    const int plan = tbl_dial_plan.new_row(false);
    if (plan <= 0)
        return;
    tbl_dial_plan.set(plan, col::dial_plan::domain, domain_id, save::later);
    tbl_dial_plan.set(plan, col::dial_plan::name, str("Default"), save::now_and_notify);
    tbl_domains.set(domain, col::domains::default_dialplan, str(plan, 0), save::now_and_notify);
    const int entry = tbl_dial_plan_entry.new_row(false);
    if (entry <= 0)
        return;
    namespace e = col::dial_plan_entry;
    tbl_dial_plan_entry.set(entry, e::id, str(plan, 0), save::later);
    tbl_dial_plan_entry.set(entry, e::preference, str("100"), save::later);
    tbl_dial_plan_entry.set(entry, e::trunk, str(trunk, 0), save::later);
    tbl_dial_plan_entry.set(entry, e::pattern, str("*"), save::now_and_notify);
}
