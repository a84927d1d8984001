#include "web/rest/domain/domain_lists.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"

void json_writer::separate()
{
    if (!first)
        out += ',';
    first = false;
}

void json_writer::key(const char* name)
{
    separate();
    out += '"';
    out += name;
    out += "\":";
}

void append_json_text(std::string& out, const str& value)
{
    out += '"';
    if (!value.is_empty()) {
        const str escaped = json_escape_string(value);
        out.append(escaped.data(), size_t(escaped.length()));
    }
    out += '"';
}

str json_text_of(const std::string& text)
{
    return str(text.data(), int(text.size()));
}

void json_writer::text(const char* name, const str& value)
{
    key(name);
    append_json_text(out, value);
}

void json_writer::number(const char* name, int64_t value)
{
    key(name);
    out += std::to_string(value);
}

void json_writer::flag(const char* name, bool value)
{
    literal(name, value ? "true" : "false");
}

void json_writer::literal(const char* name, const char* value)
{
    key(name);
    out += value;
}

void json_writer::item_text(const str& value)
{
    separate();
    append_json_text(out, value);
}

void json_writer::item_number(int64_t value)
{
    separate();
    out += std::to_string(value);
}

namespace {

// The accounts of a type of a domain in name order, kept while neither
// "users" nor "user_alias" changed: a page of a long list then costs its
// own entries only, not a sort of the whole list.
struct ordered_accounts {
    uint64_t users_generation = 0;
    uint64_t aliases_generation = 0;
    bool built = false;
    std::vector<int> accounts;
};

std::map<std::pair<int, std::string>, ordered_accounts> ordered_cache;

const std::vector<int>& accounts_in_name_order(int domain, const char* type)
{
    ordered_accounts& entry = ordered_cache[{domain, type}];
    if (entry.built && entry.users_generation == tbl_users.generation() &&
        entry.aliases_generation == tbl_user_alias.generation())
        return entry.accounts;
    const resultset rows = tbl_users.find_all_2col(col::users::domain, str(domain, 0), col::users::type, str(type));
    // The paging's own order: one account per name, the last row of a name
    // winning, as the name map of select_list_page keeps it.
    std::map<str, int> names;
    for (int row : rows)
        names[get_account_name(row)] = row;
    entry.accounts.clear();
    entry.accounts.reserve(names.size());
    for (const auto& [name, account] : names)
        entry.accounts.push_back(account);
    entry.users_generation = tbl_users.generation();
    entry.aliases_generation = tbl_user_alias.generation();
    entry.built = true;
    return entry.accounts;
}

} // namespace

void answer_account_page(tcp_connection& c, int domain, const char* type, const str& query,
                         const std::function<void(json_writer&, int account)>& write_one)
{
    answer_json(c, account_page_body(domain, type, query, write_one));
}

str account_page_body(int domain, const char* type, const str& query,
                      const std::function<void(json_writer&, int account)>& write_one)
{
    str page, size, account;
    get_query_params3(query, str("page"), page, str("size"), size, str("account"), account);
    std::vector<int> chosen;
    const std::vector<int>* ordered = nullptr;
    int first_page = 0, page_size = 0;
    if (size.equals("0") || !account.is_empty()) {
        const resultset rows =
            tbl_users.find_all_2col(col::users::domain, str(domain, 0), col::users::type, str(type));
        std::map<str, int> names;
        if (select_list_page(query, rows, names, first_page, page_size))
            return str(page_size, 0);
        for (const auto& [name, row] : names)
            chosen.push_back(row);
        ordered = &chosen;
    } else {
        ordered = &accounts_in_name_order(domain, type);
        first_page = page.is_empty() || page.to_int() < 1 ? 0 : page.to_int() - 1;
        page_size = size.is_empty() ? int(ordered->size()) : size.to_int();
    }
    // Page numbers come from the request: the product is taken in 64 bits
    // so a huge page cannot wrap round to an early one.
    const int64_t skip = page_size > 0 ? int64_t(first_page) * page_size : 0;
    std::string out;
    out.reserve(512 * size_t(page_size > 0 && page_size < 1000 ? page_size : 16));
    out += '[';
    json_writer w(out);
    int built = 0;
    for (int64_t index = skip; index < int64_t(ordered->size()) && built < page_size; index++) {
        write_one(w, (*ordered)[size_t(index)]);
        built++;
    }
    out += ']';
    return json_text_of(out);
}
