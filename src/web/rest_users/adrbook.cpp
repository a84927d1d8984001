#include "web/rest_users/adrbook.h"

#include <map>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_names.h"
#include "pbx/account_types.h"
#include "pbx/accounts.h"
#include "pbx/address_book.h"
#include "pbx/leg_helpers.h"
#include "pbx/number_formats.h"
#include "pbx/permissions.h"
#include "services/email_address.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "web/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for user addressbook";

const str& blanks()
{
    static const str set(" \t\r\n");
    return set;
}

bool last_name_first(int domain)
{
    str order = tbl_domains.get(domain, col::domains::display_format);
    if (order.is_empty())
        order = ctrl_read_registry(setting::nameformat);
    return order.equals("l_space_f") || order.equals("l_comma_f");
}

str sort_key(const str& first, const str& last, bool last_first)
{
    const str a = first.to_lower();
    const str b = last.to_lower();
    return (last_first ? b + str(" ") + a : a + str(" ") + b).trim(blanks());
}

void add_key(std::vector<str>& keys, const str& value)
{
    if (!value.is_empty())
        keys.push_back(value.to_lower());
}

adrbook_cache_entry row_entry(int row, bool writable)
{
    adrbook_cache_entry entry;
    entry.kind = 0;
    entry.id = row;
    entry.writable = writable;
    for (const str* column : {&col::adrbook::number, &col::adrbook::mobile, &col::adrbook::fax, &col::adrbook::first,
                              &col::adrbook::name, &col::adrbook::company, &col::adrbook::category})
        add_key(entry.search_keys, tbl_adrbook.get(row, *column));
    return entry;
}

str row_key(int row, bool last_first)
{
    const str key = sort_key(tbl_adrbook.get(row, col::adrbook::first), tbl_adrbook.get(row, col::adrbook::name),
                             last_first);
    return key.is_empty() ? tbl_adrbook.get(row, col::adrbook::company).to_lower() : key;
}

void answer_unsupported_adrbook(tcp_connection& c, int domain)
{
    answer_unsupported(c, unsupported_line, domain);
}

// Which merged views a change of the entry touches.
void invalidate_for_entry(int entry, int account, int domain)
{
    if (tbl_adrbook.get(entry, col::adrbook::user).to_int() == account)
        invalidate_adrbook_cache(account);
    else
        invalidate_domain_adrbook_cache(domain);
}

str category_list(int account, int domain, bool domain_shown)
{
    std::vector<str> categories;
    tbl_adrbook.distinct_values(col::adrbook::category, col::adrbook::user, str(account, 0), categories);
    if (domain_shown) {
        std::vector<str> shared;
        tbl_adrbook.distinct_values_2col(col::adrbook::category, col::adrbook::domain, str(domain, 0),
                                         col::adrbook::user, str(), shared);
        for (const str& value : shared) {
            bool present = false;
            for (const str& have : categories)
                present = present || have.equals(value);
            if (!present)
                categories.push_back(value);
        }
    }
    std::vector<str> items;
    for (const str& value : categories)
        items.push_back(format("%j", format_arg_str(value)));
    return format("%j", format_arg_json_list(items));
}

void post_entry(tcp_connection& c, int account, int domain, bool permitted, bool domain_shown, const str& body,
                const str& query)
{
    str id;
    get_query_param(query, str("id"), id);
    int entry = id.to_int();
    if (entry != 0) {
        if (!adrbook_entry_access(entry, account, domain, permitted, domain_shown).writable) {
            http_send_response_nocache(c, 403, str("Permission denied"), str(), str());
            return;
        }
    } else {
        entry = tbl_adrbook.new_row(true);
        if (entry == 0) {
            http_send_response_nocache(c, 500, str("Internal Server Error"), str(), str());
            return;
        }
        tbl_adrbook.set(entry, col::adrbook::user, str(account, 0), false, false);
        tbl_adrbook.set(entry, col::adrbook::domain, str(domain, 0), false, false);
    }
    const json_value request(body);
    auto text = [&](const char* member, const str& column) {
        if (json_has_string(request, str(member)))
            tbl_adrbook.set(entry, column, json_get_string(request, str(member)), false, false);
    };
    auto number = [&](const char* member, const str& column, const str& display) {
        if (!json_has_string(request, str(member)))
            return;
        const str value = json_get_string(request, str(member));
        tbl_adrbook.set(entry, column, normalize_dialed_number(domain, value), false, false);
        tbl_adrbook.set(entry, display, value, false, false);
    };
    number("number", col::adrbook::number, col::adrbook::display_number);
    number("mobile", col::adrbook::mobile, col::adrbook::display_mobile);
    number("fax", col::adrbook::fax, col::adrbook::display_fax);
    text("first", col::adrbook::first);
    text("name", col::adrbook::name);
    text("last", col::adrbook::name);
    text("company", col::adrbook::company);
    text("category", col::adrbook::category);
    text("email", col::adrbook::email);
    text("melody", col::adrbook::melody);
    text("position", col::adrbook::position);
    text("speed", col::adrbook::speed);
    text("type", col::adrbook::type);
    const auto dnc = request.object().find(str("dnc"));
    if (request.kind == json_object && dnc != request.object().end() && dnc->second.kind == json_bool)
        tbl_adrbook.set(entry, col::adrbook::dnc, str(dnc->second.flag ? "true" : "false"), false, false);
    text("display_number", col::adrbook::display_number);
    text("display_mobile", col::adrbook::display_mobile);
    text("display_fax", col::adrbook::display_fax);
    text("cmc", col::adrbook::cmc);
    text("tag", col::adrbook::tag);
    text("comment", col::adrbook::comment);
    text("expires", col::adrbook::expires);
    text("agent", col::adrbook::agent);
    tbl_adrbook.save_row(entry, false);
    invalidate_for_entry(entry, account, domain);
    answer_json(c, str(entry, 0));
}

} // namespace

adrbook_access adrbook_entry_access(int entry, int account, int domain, bool permitted, bool domain_shown)
{
    adrbook_access access;
    if (account == 0 || domain == 0 || entry <= 0 || !tbl_adrbook.row_exists(entry) ||
        tbl_adrbook.get(entry, col::adrbook::domain).to_int() != domain)
        return access;
    const str owner = tbl_adrbook.get(entry, col::adrbook::user);
    if (permitted || owner.to_int() == account) {
        access.readable = true;
        access.writable = true;
        return access;
    }
    // Another user's personal entry stays private to its owner.
    access.readable = domain_shown && owner.is_empty();
    return access;
}

bool adrbook_domain_shown(int account)
{
    str preference = get_account_setting(account, str("adrbook_pref"));
    if (preference.is_empty())
        preference = tbl_domains.get(get_account_domain(account), col::domains::adrbook_pref);
    return preference.is_empty() || preference.equals("both") || preference.equals("domain");
}

str adrbook_entry_json(int entry, bool writable)
{
    auto cell = [&](const str& column) { return format_arg_str(tbl_adrbook.get(entry, column)); };
    return format("{\"id\":%d,\"number\":%j,\"mobile\":%j,\"fax\":%j,\"first\":%j,\"name\":%j,\"company\":%j,"
                  "\"category\":%j,\"email\":%j,\"position\":%j,\"speed\":%j,\"type\":%j,\"dnc\":%j,\"write\":%j,"
                  "\"display_number\":%j,\"display_mobile\":%j,\"display_fax\":%j,\"cmc\":%j,\"tag\":%j,"
                  "\"comment\":%j,\"expires\":%j,\"agent\":%j,\"melody\":%j}",
                  format_arg_int(entry), cell(col::adrbook::number), cell(col::adrbook::mobile),
                  cell(col::adrbook::fax), cell(col::adrbook::first), cell(col::adrbook::name),
                  cell(col::adrbook::company), cell(col::adrbook::category), cell(col::adrbook::email),
                  cell(col::adrbook::position), cell(col::adrbook::speed), cell(col::adrbook::type),
                  format_arg_bool(tbl_adrbook.get(entry, col::adrbook::dnc).equals("true")),
                  format_arg_bool(writable), cell(col::adrbook::display_number), cell(col::adrbook::display_mobile),
                  cell(col::adrbook::display_fax), cell(col::adrbook::cmc), cell(col::adrbook::tag),
                  cell(col::adrbook::comment), cell(col::adrbook::expires), cell(col::adrbook::agent),
                  cell(col::adrbook::melody));
}

void build_adrbook_cache(int account)
{
    if (adrbook_cache.count(account) != 0)
        return;
    adrbook_cache_record record;
    record.account = account;
    record.domain = get_account_domain(account);
    const int domain = record.domain;
    const bool last_first = last_name_first(domain);
    const bool shown = adrbook_domain_shown(account);
    const bool permitted = has_permission(account, str("adrbook"));
    str include_local = get_account_setting(account, str("include_local"));
    if (include_local.is_empty())
        include_local = tbl_domains.get(domain, col::domains::include_local);

    std::multimap<str, adrbook_cache_entry> sorted;
    if (shown)
        for (int row : tbl_adrbook.find_all_2col(col::adrbook::domain, str(domain, 0), col::adrbook::user, str()))
            sorted.emplace(row_key(row, last_first), row_entry(row, permitted));
    for (int row : tbl_adrbook.find_all(col::adrbook::user, str(account, 0)))
        sorted.emplace(row_key(row, last_first), row_entry(row, true));
    if (!include_local.equals("false")) {
        for (int extension : find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type,
                                                        str("extensions"))) {
            adrbook_cache_entry entry;
            entry.kind = 1;
            entry.id = extension;
            const str first = get_account_setting(extension, str("first_name"));
            const str last = get_account_setting(extension, str("display_name"));
            add_key(entry.search_keys, get_account_name(extension));
            add_key(entry.search_keys, first);
            add_key(entry.search_keys, last);
            add_key(entry.search_keys, tbl_users.get(extension, col::users::department));
            sorted.emplace(sort_key(first, last, last_first), entry);
        }
    }
    for (auto& [key, entry] : sorted)
        record.entries.push_back(entry);
    adrbook_cache.emplace(account, std::move(record));
}

str adrbook_cache_entry_json(const adrbook_cache_record& record, int position)
{
    const adrbook_cache_entry& entry = record.entries[position];
    if (entry.kind == 0)
        return adrbook_entry_json(entry.id, entry.writable);
    const int extension = entry.id;
    str display, email;
    str first_address = get_account_setting(extension, str("email_address"));
    const int semicolon = first_address.find_char(';');
    if (semicolon >= 0)
        first_address = first_address.substr(0, semicolon);
    parse_email_address(first_address.trim(blanks()), display, email);
    const bool cellphone = check_usage_permission(record.account, extension, str("cell")) &&
                           tbl_cells.find_first(col::cells::user, str(extension, 0)) != 0;
    const str name = get_account_name(extension);
    return format("{\"number\":%j,\"first\":%j,\"name\":%j,\"company\":%j,\"category\":%j,\"email\":%j,"
                  "\"position\":%j,\"type\":\"extension\",\"write\":false,\"display_number\":%j,\"cellphone\":%j}",
                  format_arg_str(name), format_arg_str(get_account_setting(extension, str("first_name"))),
                  format_arg_str(get_account_setting(extension, str("display_name"))),
                  format_arg_str(tbl_domains.get(record.domain, col::domains::display)),
                  format_arg_str(tbl_users.get(extension, col::users::department)), format_arg_str(email),
                  format_arg_str(get_account_setting(extension, str("position"))), format_arg_str(name),
                  format_arg_bool(cellphone));
}

str adrbook_page_json(const adrbook_cache_record& record, int page, int size, const str& filter)
{
    std::vector<str> items;
    const int64_t from = int64_t(page) * size;
    int total = 0;
    const str wanted = filter.to_lower();
    const int n = int(record.entries.size());
    for (int i = 0; i < n; i++) {
        if (!wanted.is_empty()) {
            bool match = false;
            for (const str& key : record.entries[i].search_keys)
                match = match || key.find(wanted) >= 0;
            if (!match)
                continue;
        }
        if (total >= from && int(items.size()) < size)
            items.push_back(adrbook_cache_entry_json(record, i));
        total++;
        if (wanted.is_empty() && int(items.size()) >= size) {
            total = n;
            break;
        }
    }
    return format("{\"total\":%d,\"data\":%j}", format_arg_int(total), format_arg_json_list(items));
}

str adrbook_list_json(int account, int page, int size, const str& filter)
{
    build_adrbook_cache(account);
    return adrbook_page_json(adrbook_cache.at(account), page, size, filter);
}

void rest_user_adrbook(tcp_connection& c, int account, const str& method, const str& body, const str& query)
{
    const int domain = get_account_domain(account);
    if (!check_account_access(c, account)) {
        http_send_response_nocache(c, 403, str("Permission denied"), str(), str());
        return;
    }
    const bool permitted = has_permission(account, str("adrbook"));
    const bool shown = adrbook_domain_shown(account);
    if (method.equals("GET")) {
        str number, id, categories;
        get_query_params3(query, str("number"), number, str("id"), id, str("categories"), categories);
        if (!categories.is_empty()) {
            answer_json(c, category_list(account, domain, shown));
            return;
        }
        int entry = 0;
        if (!id.is_empty())
            entry = id.to_int();
        else if (!number.is_empty())
            entry = find_adrbook_entry(domain, account, to_global_number(domain, number));
        if (!id.is_empty() || !number.is_empty()) {
            const adrbook_access access = adrbook_entry_access(entry, account, domain, permitted, shown);
            if (access.readable)
                answer_json(c, adrbook_entry_json(entry, access.writable));
            else
                answer_unsupported_adrbook(c, domain);
            return;
        }
        str page, size, filter;
        get_query_params3(query, str("page"), page, str("size"), size, str("filter"), filter);
        int page_index = page.to_int() - 1;
        if (page_index < 0)
            page_index = 0;
        int page_size = size.to_int();
        if (page_size < 1)
            page_size = 25;
        answer_json(c, adrbook_list_json(account, page_index, page_size, filter));
    } else if (method.equals("POST")) {
        post_entry(c, account, domain, permitted, shown, body, query);
    } else if (method.equals("DELETE")) {
        str id;
        get_query_param(query, str("id"), id);
        const int entry = id.to_int();
        if (!adrbook_entry_access(entry, account, domain, permitted, shown).writable) {
            answer_unsupported_adrbook(c, domain);
            return;
        }
        invalidate_for_entry(entry, account, domain);
        tbl_adrbook.delete_row(entry);
        answer_json(c, str("true"));
    } else {
        answer_unsupported_adrbook(c, domain);
    }
}
