#include "web/rest/domain/domain_lists.h"

#include <map>

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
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

void answer_account_page(tcp_connection& c, int domain, const char* type, const str& query,
                         const std::function<void(json_writer&, int account)>& write_one)
{
    const resultset rows = tbl_users.find_all_2col(col::users::domain, str(domain, 0), col::users::type, str(type));
    std::map<str, int> names;
    int first_page = 0, page_size = 0;
    if (select_list_page(query, rows, names, first_page, page_size)) {
        answer_json(c, str(page_size, 0));
        return;
    }
    // Page numbers come from the request: the product is taken in 64 bits
    // so a huge page cannot wrap round to an early one.
    const int64_t skip = page_size > 0 ? int64_t(first_page) * page_size : 0;
    std::string out;
    out.reserve(256 * size_t(page_size > 0 && page_size < 1000 ? page_size : 16));
    out += '[';
    json_writer w(out);
    int64_t index = 0;
    int built = 0;
    for (const auto& [name, account] : names) {
        if (built >= page_size)
            break;
        if (index++ < skip)
            continue;
        write_one(w, account);
        built++;
    }
    out += ']';
    answer_json(c, json_text_of(out));
}
