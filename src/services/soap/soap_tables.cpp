// See soap_tables.h.
#include "services/soap/soap_tables.h"

#include <map>
#include <set>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_phones.h"
#include "services/soap/soap_frame.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

// The in-memory table of a name open to generic access; nullptr for a
// closed or unknown name and for a large table (which has no in-memory
// table: the look-up logs that and gives a nameless stand-in).
table* generic_table(const str& name)
{
    if (!is_generic_table(name))
        return nullptr;
    table* t = table_by_name(name);
    return t->get_name() == name ? t : nullptr;
}

// Table, Index and the Column children: with value_of set, each Column's
// Name and Value (a later Name replaces, an empty Name is ignored); else
// the Names alone.
struct table_request {
    str table_name;
    int index = 0;
    bool index_valid = true;  // false for a number out of the row range
    std::map<str, str> cells;
    std::set<str> names;
};

// Whether a cell may leave in an answer: an encrypted column (a password,
// a PIN) only when the operator asked for them with rest_show_passwords,
// as REST answers do, and a credential an administrator set ("m:") never.
bool answerable_cell(const table& t, const str& column, const str& value)
{
    if (!t.is_encrypted(column))
        return true;
    return ctrl_read_registry(setting::rest_show_passwords).equals("true") && !value.left(2).equals("m:");
}

table_request read_table_request(const str& inner, bool with_values)
{
    table_request request;
    str index;
    for (const soap_child& child : soap_children(inner, false)) {
        if (child.name.equals_nocase("Table")) {
            request.table_name = child.element.get_value();
        } else if (child.name.equals_nocase("Index")) {
            index = child.element.get_value();
        } else if (child.name.equals_nocase("Column")) {
            str name, value;
            soap_read_fields(child.element.text, {{"Name", &name}, {"Value", &value}}, false);
            if (name.is_empty())
                continue;
            if (with_values)
                request.cells[name] = value;
            else
                request.names.insert(name);
        }
    }
    request.index_valid = soap_read_number(index, request.index);
    return request;
}

} // namespace

str soap_db_set(const str& inner)
{
    table_request request = read_table_request(inner, true);
    int& index = request.index;
    // A row number out of range names no row: nothing is written or
    // deleted (a wrapped one would name another row).
    if (!request.index_valid) {
        soap_log(5, str("Invalid SOAP message"), inner);
        return soap_answer("DBSetResponse", soap_tag("Index", str("0")));
    }
    if (table* t = generic_table(request.table_name)) {
        if (request.cells.empty()) {
            if (index != 0)
                t->delete_row(index);
        } else {
            if (index == 0)
                index = t->new_row(false);
            if (index != 0) {
                for (const auto& [column, value] : request.cells)
                    t->set(index, column, value, save::later);
                // A new extension password goes to the phones registered
                // with the old one.
                int account = 0;
                if (request.table_name.equals("extensions") && request.cells.count(str("password")))
                    account = tbl_users.find_first_2col(col::users::id, str(index, 0), col::users::type,
                                                        "extensions");
                t->save_row(index, false);
                if (account > 0)
                    send_account_credentials(account);
            }
        }
    }
    return soap_answer("DBSetResponse", soap_tag("Index", str(index, 0)));
}

str soap_db_get(const str& inner)
{
    const table_request request = read_table_request(inner, false);
    str fields;
    if (!request.index_valid)
        soap_log(5, str("Invalid SOAP message"), inner);
    else if (table* t = generic_table(request.table_name)) {
        if (request.index != 0) {
            std::map<str, str> row;
            t->get_row_map(request.index, row);
            for (const str& name : request.names) {
                auto cell = row.find(name);
                if (cell == row.end() || !answerable_cell(*t, name, cell->second))
                    continue;
                fields.append(str("<Column>"));
                fields.append(soap_tag("Name", name));
                fields.append(soap_tag("Value", cell->second));
                fields.append(str("</Column>"));
            }
            t->save_row(request.index, false);
        }
    }
    return soap_answer("DBGetResponse", fields);
}

str soap_db_index(const str& inner)
{
    str name;
    soap_read_fields(inner, {{"Table", &name}}, false);
    str fields;
    if (table* t = generic_table(name))
        fields = soap_tag("Index", str(t->get_next_row(), 0));
    return soap_answer("DBIndexResponse", fields);
}

str soap_db_search(const str& inner)
{
    str name, skip_text, max_text, back;
    std::map<str, str> conditions;
    for (const soap_child& child : soap_children(inner, false)) {
        if (child.name.equals_nocase("Table")) {
            name = child.element.get_value();
        } else if (child.name.equals_nocase("Skip")) {
            skip_text = child.element.get_value();
        } else if (child.name.equals_nocase("Max")) {
            max_text = child.element.get_value();
        } else if (child.name.equals_nocase("Back")) {
            back = child.element.get_value();
        } else if (child.name.equals_nocase("Column")) {
            str column, value;
            soap_read_fields(child.element.text, {{"Name", &column}, {"Value", &value}}, false);
            if (!column.is_empty())
                conditions[column] = value;
        }
    }
    // Counts past the 32-bit range count as its bound: more than any table
    // holds.
    int skipped = 0, max = 2147483647;
    soap_read_number(skip_text, skipped);
    if (!max_text.is_empty())
        soap_read_number(max_text, max);
    // Lowered once per row walked: 64 bits, so that the lowest skip cannot
    // run below its range.
    int64_t skip = skipped;
    table* t = generic_table(name);
    if (!t || max <= 0 || conditions.size() > 3)
        return soap_answer("DBSearchResponse", str());
    // A search on a secret that DBGet would not show finds nothing: the
    // indexes it answered would tell the secret one guess at a time.
    for (const auto& [column, value] : conditions)
        if (!answerable_cell(*t, column, value))
            return soap_answer("DBSearchResponse", str());

    // The rows that match every condition, ascending.
    resultset rows;
    auto c = conditions.begin();
    switch (conditions.size()) {
    case 0:
        rows = t->all_rows();
        break;
    case 1:
        rows = t->find_all(c->first, c->second);
        break;
    case 2: {
        const auto& [c1, v1] = *c++;
        rows = t->find_all_2col(c1, v1, c->first, c->second);
        break;
    }
    case 3: {
        const auto& [c1, v1] = *c++;
        const auto& [c2, v2] = *c++;
        rows = t->find_all_3col(c1, v1, c2, v2, c->first, c->second);
        break;
    }
    default:
        return soap_answer("DBSearchResponse", str());
    }
    // The direction chooses which rows are taken, not the order they are
    // listed in.
    std::set<int> taken;
    auto take = [&](int row) {
        if (skip <= 0)
            taken.insert(row);
        skip--;
        return int(taken.size()) < max;
    };
    if (back.equals("true")) {
        for (auto it = rows.rbegin(); it != rows.rend() && take(*it);)
            ++it;
    } else {
        for (auto it = rows.begin(); it != rows.end() && take(*it);)
            ++it;
    }
    str fields;
    for (int row : taken)
        fields.append(soap_tag("Index", str(row, 0)));
    return soap_answer("DBSearchResponse", fields);
}
