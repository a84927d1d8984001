// Table cells read for a web session; see net/connection/session_table.h.
#include "net/connection/session_table.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/connection/web_sessions.h"

namespace {

// Columns that hold credentials in clear although the schema does not
// encrypt them (OAuth access and refresh tokens of the "users" row): they
// read empty like an encrypted column, for every level.
bool holds_secret(table& t, const str& table_name, const str& column)
{
    if (t.is_encrypted(column))
        return true;
    return table_name.equals("users") && column.equals("oauth_list");
}

str plain_cell(const str& table_name, int row, const str& column)
{
    if (row <= 0 || !is_generic_table(table_name))
        return str();
    table* t = table_by_name(table_name);
    if (t == nullptr || !t->row_exists(row) || t->column_index(column) < 0 || holds_secret(*t, table_name, column))
        return str();
    return t->get(row, column);
}

// The rows a session may read by key. Administrators read every row. A
// domain administrator reads the rows of its own domain: the domain row
// itself, a row whose "domain" cell names it, or a per-type account row of
// an account of the domain. A user reads only what is its own: its domain's
// row, its "users" row and the per-type row that row points at. The key is
// a name of the request and its session value may have been written by a
// form (a page size, a search), so the row number alone proves nothing.
bool row_of_session(web_session& s, const str& table_name, int row)
{
    if (is_admin_level(s))
        return true;
    const int domain = s.value(str("domain")).to_int();
    if (domain <= 0)
        return false;
    if (table_name.equals("domains"))
        return row == domain;
    if (s.level != web_level_domain) {
        const int account = s.value(str("id")).to_int();
        if (account <= 0 || !tbl_users.row_exists(account) ||
            tbl_users.get(account, col::users::domain).to_int() != domain)
            return false;
        if (table_name.equals("users"))
            return row == account;
        return tbl_users.get(account, col::users::type).equals(table_name) &&
               tbl_users.get(account, col::users::id).to_int() == row;
    }
    table* t = table_by_name(table_name);
    if (t == nullptr)
        return false;
    if (t->column_index(str("domain")) >= 0)
        return t->get(row, str("domain")).to_int() == domain;
    const int account = tbl_users.find_first_2col(col::users::type, table_name, col::users::id, str(row, 1));
    return account > 0 && tbl_users.get(account, col::users::domain).to_int() == domain;
}

} // namespace

str get_session_table_value(web_session& s, const str& reference)
{
    const str table_name = reference.field(0, ':');
    const str column = reference.field(1, ':');
    const str key = reference.field(2, ':');
    if (!key.is_empty()) {
        const int row = s.value(key).to_int();
        if (row <= 0 || !is_generic_table(table_name) || !row_of_session(s, table_name, row))
            return str();
        return plain_cell(table_name, row, column);
    }
    const int account = s.value(str("id")).to_int();
    if (account <= 0 || !tbl_users.row_exists(account))
        return str();
    return plain_cell(tbl_users.get(account, col::users::type), tbl_users.get(account, col::users::id).to_int(),
                      column);
}
