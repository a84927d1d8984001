#include "web/rest_users/acd_outbound.h"

#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "pbx/account/accounts.h"
#include "pbx/leg/leg_helpers.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for ACD";

str id_text(int id) { return str(id, 0); }

// A member is read only when it is a JSON string.
bool string_member(const json_value& entry, const char* name, str& value)
{
    const auto it = entry.object().find(str(name));
    if (it == entry.object().end() || it->second.kind != json_string)
        return false;
    value = it->second.text;
    return true;
}

str entries_page(int acd, const str& page_text, const str& size_text)
{
    const int64_t index = page_text.to_int64() - 1;
    const int64_t size = size_text.to_int64();
    std::vector<str> items;
    if (index >= 0 && size > 0 && index <= INT64_MAX / size - 1) {
        const int64_t first = index * size, end = first + size;
        int64_t position = 0;
        for (int row : tbl_outbounds.find_all(col::outbounds::user, id_text(acd))) {
            if (position >= end)
                break;
            if (position++ < first)
                continue;
            items.push_back(format("{\"id\":\"%d\",\"name\":%j,\"number\":%j,\"status\":%j,\"time\":%j,"
                                   "\"attempts\":%j}",
                                   format_arg_int(row), format_arg_str(tbl_outbounds.get(row, col::outbounds::name)),
                                   format_arg_str(tbl_outbounds.get(row, col::outbounds::number)),
                                   format_arg_str(tbl_outbounds.get(row, col::outbounds::status)),
                                   format_arg_str(tbl_outbounds.get(row, col::outbounds::time)),
                                   format_arg_str(tbl_outbounds.get(row, col::outbounds::atts))));
        }
    }
    return format("%j", format_arg_json_list(items));
}

void change_entries(int acd, int domain, const json_value& request)
{
    if (request.kind != json_array)
        return;
    struct field {
        const char* member;
        const str& column;
    };
    const field fields[] = {{"name", col::outbounds::name},
                            {"status", col::outbounds::status},
                            {"time", col::outbounds::time},
                            {"attempts", col::outbounds::atts}};
    for (const json_value& entry : request.array()) {
        if (entry.kind != json_object)
            continue;
        str id, value;
        if (string_member(entry, "id", id)) {
            const int row = id.to_int();
            if (row <= 0 || !tbl_outbounds.row_exists(row) ||
                tbl_outbounds.get(row, col::outbounds::user).to_int() != acd)
                continue;
            bool changed = false;
            if (string_member(entry, "number", value)) {
                tbl_outbounds.set(row, col::outbounds::number, normalize_dialed_number(domain, value), false);
                changed = true;
            }
            for (const field& f : fields)
                if (string_member(entry, f.member, value)) {
                    tbl_outbounds.set(row, f.column, value, false);
                    changed = true;
                }
            if (changed)
                tbl_outbounds.save_row(row);
            else
                tbl_outbounds.delete_row(row);
            continue;
        }
        if (!string_member(entry, "number", value))
            continue;
        const str number = normalize_dialed_number(domain, value);
        if (number.is_empty() ||
            tbl_outbounds.find_first_2col(col::outbounds::number, number, col::outbounds::user, id_text(acd)) > 0)
            continue;
        const int row = tbl_outbounds.new_row(false);
        if (row <= 0)
            continue;
        tbl_outbounds.set(row, col::outbounds::number, number, false);
        for (const field& f : fields)
            if (string_member(entry, f.member, value))
                tbl_outbounds.set(row, f.column, value, false);
        tbl_outbounds.set(row, col::outbounds::user, id_text(acd), true);
    }
}

} // namespace

void rest_acd_outbound(tcp_connection& c, int acd, const str& method, const str& body, const str& query)
{
    const int domain = get_account_domain(acd);
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        str page, size;
        get_query_params2(query, str("page"), page, str("size"), size);
        if (page.is_empty())
            answer_json(c, format("%d", format_arg_int(tbl_outbounds.count(col::outbounds::user, id_text(acd)))));
        else
            answer_json(c, entries_page(acd, page, size));
    } else if (method.equals("POST")) {
        change_entries(acd, domain, json_request_body(body));
        answer_json(c, str("true"));
    } else {
        answer_unsupported(c, unsupported_line, domain);
    }
}
