// The shared address book of a domain over REST: the searched, paged list
// or the categories, adding or changing an entry, clearing the book, and one
// entry by id.
//
// The extension path of access (an extension with the "adrbook" permission)
// counts only for an extension of the route's domain.
#include <string>
#include <vector>

#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/address_book.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/account/permissions.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"
#include "pbx/directory/speed_dials.h"

namespace {

namespace ab = col::adrbook;

bool may_use_shared_book(tcp_connection& c, int domain)
{
    if (check_domain_admin(c, domain))
        return true;
    const int account = c.account_id;
    return account != 0 && is_extension(account) && get_account_domain(account) == domain &&
           has_permission(account, str("adrbook"));
}

void list_book(tcp_connection& c, int domain, const str& query)
{
    str search, length, page, categories;
    get_query_params4(query, str("search"), search, str("length"), length, str("page"), page, str("categories"),
                      categories);
    if (!categories.is_empty()) {
        std::vector<str> values;
        tbl_adrbook.distinct_values_2col(ab::category, ab::domain, str(domain, 0), ab::user, str(), values);
        std::string out = "[";
        json_writer w(out);
        for (const str& v : values)
            w.item_text(v);
        out += ']';
        answer_json(c, json_text_of(out));
        return;
    }
    const int page_number = page.is_integer() ? page.to_int() : 0;
    answer_json(c, write_adrbook_json(domain, 0, search, length.is_integer() ? length.to_int() : 0,
                                      page_number > 0 ? page_number - 1 : 0, true));
}

void save_entry(tcp_connection& c, int domain, const str& body)
{
    const json_value request = json_request_body(body);
    auto text = [&](const char* name) { return json_get_string(request, str(name)); };
    adrbook_entry_fields f;
    f.number = text("number");
    f.mobile = text("mobile");
    f.fax = text("fax");
    f.first = text("first");
    f.last = text("last");
    f.type = text("type");
    f.cmc = text("cmc");
    f.comment = text("comment");
    f.speed = text("speed");
    f.email = text("email");
    f.company = text("company");
    f.position = text("position");
    f.dnc = json_get_bool(request, str("dnc"));
    f.melody = text("melody");
    f.category = text("category");
    save_adrbook_entry(c, domain, text("adrbook"), f);
    answer_json(c, str("true"));
}

} // namespace

void rest_domain_adrbook(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!may_use_shared_book(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        list_book(c, domain, query);
    } else if (method.equals("POST") || method.equals("PUT")) {
        save_entry(c, domain, body);
    } else if (method.equals("DELETE")) {
        tbl_adrbook.delete_where_2col(ab::domain, str(domain, 0), ab::user, str());
        invalidate_domain_adrbook_cache(domain);
        answer_json(c, str("true"));
    } else {
        answer_unsupported_here(c, "REST: Unsupported call for domain address book");
    }
}

void rest_domain_edit_adrbook(tcp_connection& c, int domain, const str& method, const str& body, const str& x)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    const int entry = x.is_integer() ? x.to_int() : 0;
    if (entry <= 0 || !tbl_adrbook.row_exists(entry) || tbl_adrbook.get(entry, ab::domain).to_int() != domain) {
        answer_unsupported_here(c, "REST: Unsupported call for domain edit adrbook");
        return;
    }
    if (method.equals("GET")) {
        std::map<str, str> cells;
        tbl_adrbook.get_row_map(entry, cells);
        std::string out = "{";
        json_writer w(out);
        for (const auto& [column, value] : cells)
            w.text(std::string(column.data(), size_t(column.length())).c_str(), value);
        out += '}';
        answer_json(c, json_text_of(out));
    } else if (method.equals("POST") || method.equals("PUT")) {
        const json_value request = json_request_body(body);
        for (const auto& [key, member] : request.object()) {
            if (key.equals("domain") || key.equals("user"))
                continue;
            if (key.equals("dnc")) {
                tbl_adrbook.set(entry, ab::dnc, str(member.kind == json_bool && member.flag ? "true" : "false"),
                                save::later);
                continue;
            }
            const str value = json_get_string(request, key);
            if (key.equals("number") || key.equals("mobile") || key.equals("fax")) {
                tbl_adrbook.set(entry, str("display_") + key, value, save::later);
                tbl_adrbook.set(entry, key, normalize_dialed_number(domain, value), save::later);
                continue;
            }
            if (tbl_adrbook.column_index(key) >= 0)
                tbl_adrbook.set(entry, key, value, save::later);
        }
        tbl_adrbook.save_row(entry, true);
        invalidate_domain_adrbook_cache(domain);
        answer_json(c, str("true"));
    } else if (method.equals("DELETE")) {
        tbl_adrbook.delete_row(entry);
        invalidate_domain_adrbook_cache(domain);
        answer_json(c, str("true"));
    } else {
        answer_unsupported_here(c, "REST: Unsupported call for domain edit adrbook");
    }
}
