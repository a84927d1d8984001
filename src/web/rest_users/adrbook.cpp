#include "web/rest_users/adrbook.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/address_book.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "pbx/account/permissions.h"
#include "net/mail/email_address.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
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

// A JSON object written into the answer's one buffer: a page of entries is
// built in one reserved block (a value per entry, or growing the page by
// small appends, costs more than the rest of the request).
struct json_object_writer {
    std::string& out;
    bool first = true;

    explicit json_object_writer(std::string& buffer) : out(buffer) { out += '{'; }
    void key(const char* name)
    {
        if (!first)
            out += ',';
        first = false;
        out += '"';
        out += name;
        out += "\":";
    }
    void text(const char* name, const str& value)
    {
        key(name);
        out += '"';
        if (!value.is_empty()) {
            const str escaped = json_escape_string(value);
            out.append(escaped.data(), size_t(escaped.length()));
        }
        out += '"';
    }
    void literal(const char* name, const char* value)
    {
        key(name);
        out += value;
    }
    void flag(const char* name, bool value) { literal(name, value ? "true" : "false"); }
    void end() { out += '}'; }
};

void append_entry_json(std::string& out, int entry, bool writable)
{
    auto cell = [&](const str& column) { return tbl_adrbook.get(entry, column); };
    json_object_writer w(out);
    w.key("id");
    out += std::to_string(entry);
    w.text("number", cell(col::adrbook::number));
    w.text("mobile", cell(col::adrbook::mobile));
    w.text("fax", cell(col::adrbook::fax));
    w.text("first", cell(col::adrbook::first));
    w.text("name", cell(col::adrbook::name));
    w.text("company", cell(col::adrbook::company));
    w.text("category", cell(col::adrbook::category));
    w.text("email", cell(col::adrbook::email));
    w.text("position", cell(col::adrbook::position));
    w.text("speed", cell(col::adrbook::speed));
    w.text("type", cell(col::adrbook::type));
    w.flag("dnc", cell(col::adrbook::dnc).equals("true"));
    w.flag("write", writable);
    w.text("display_number", cell(col::adrbook::display_number));
    w.text("display_mobile", cell(col::adrbook::display_mobile));
    w.text("display_fax", cell(col::adrbook::display_fax));
    w.text("cmc", cell(col::adrbook::cmc));
    w.text("tag", cell(col::adrbook::tag));
    w.text("comment", cell(col::adrbook::comment));
    w.text("expires", cell(col::adrbook::expires));
    w.text("agent", cell(col::adrbook::agent));
    w.text("melody", cell(col::adrbook::melody));
    w.end();
}

void append_cache_entry_json(std::string& out, const adrbook_cache_record& record, int position)
{
    const adrbook_cache_entry& entry = record.entries[position];
    if (entry.kind == 0) {
        append_entry_json(out, entry.id, entry.writable);
        return;
    }
    const int extension = entry.id;
    str display, email;
    str first_address = get_account_setting(extension, "email_address");
    const int semicolon = first_address.find_char(';');
    if (semicolon >= 0)
        first_address = first_address.substr(0, semicolon);
    parse_email_address(first_address.trim(blanks()), display, email);
    // The cell row first: the permission test is the dearer one.
    const bool cellphone = tbl_cells.find_first(col::cells::user, str(extension, 0)) != 0 &&
                           check_usage_permission(record.account, extension, str("cell"));
    const str name = get_account_name(extension);
    json_object_writer w(out);
    w.text("number", name);
    w.text("first", get_account_setting(extension, "first_name"));
    w.text("name", get_account_setting(extension, "display_name"));
    w.text("company", tbl_domains.get(record.domain, col::domains::display));
    w.text("category", tbl_users.get(extension, col::users::department));
    w.text("email", email);
    w.text("position", get_account_setting(extension, "position"));
    w.literal("type", "\"extension\"");
    w.flag("write", false);
    w.text("display_number", name);
    w.flag("cellphone", cellphone);
    w.end();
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
        tbl_adrbook.set(entry, col::adrbook::user, str(account, 0), save::later);
        tbl_adrbook.set(entry, col::adrbook::domain, str(domain, 0), save::later);
    }
    const json_value request = json_request_body(body);
    auto text = [&](const char* member, const str& column) {
        if (json_has_string(request, str(member)))
            tbl_adrbook.set(entry, column, json_get_string(request, str(member)), save::later);
    };
    auto number = [&](const char* member, const str& column, const str& display) {
        if (!json_has_string(request, str(member)))
            return;
        const str value = json_get_string(request, str(member));
        tbl_adrbook.set(entry, column, normalize_dialed_number(domain, value), save::later);
        tbl_adrbook.set(entry, display, value, save::later);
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
        tbl_adrbook.set(entry, col::adrbook::dnc, str(dnc->second.flag ? "true" : "false"), save::later);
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
    str preference = get_account_setting(account, "adrbook_pref");
    if (preference.is_empty())
        preference = tbl_domains.get(get_account_domain(account), col::domains::adrbook_pref);
    return preference.is_empty() || preference.equals("both") || preference.equals("domain");
}

str adrbook_entry_json(int entry, bool writable)
{
    std::string out;
    append_entry_json(out, entry, writable);
    return str(out.data(), int(out.size()));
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
    str include_local = get_account_setting(account, "include_local");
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
            const str first = get_account_setting(extension, "first_name");
            const str last = get_account_setting(extension, "display_name");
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
    std::string out;
    append_cache_entry_json(out, record, position);
    return str(out.data(), int(out.size()));
}

str adrbook_page_json(const adrbook_cache_record& record, int page, int size, const str& filter)
{
    const int64_t from = int64_t(page) * size;
    const str wanted = filter.to_lower();
    const int n = int(record.entries.size());
    std::string data("[");
    data.reserve(size_t(640) * size_t(size < 100 ? size : 100));
    int total = 0, taken = 0;
    for (int i = 0; i < n; i++) {
        if (!wanted.is_empty()) {
            bool match = false;
            for (const str& key : record.entries[i].search_keys)
                match = match || key.find(wanted) >= 0;
            if (!match)
                continue;
        }
        if (total >= from && taken < size) {
            if (taken > 0)
                data += ',';
            append_cache_entry_json(data, record, i);
            taken++;
        }
        total++;
        if (wanted.is_empty() && taken >= size) {
            total = n;
            break;
        }
    }
    const std::string out = "{\"total\":" + std::to_string(total) + ",\"data\":" + data + "]}";
    return str(out.data(), int(out.size()));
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
    // The system's user permission: with it off, users read their address
    // book but only administrators change it.
    if ((method.equals("POST") || method.equals("DELETE")) &&
        ctrl_read_registry(setting::usr_change_adrbook).equals("false") && !check_domain_admin(c, domain)) {
        const str why("users may not change the address book (setting usr_change_adrbook)");
        log_rest_refusal(domain, why);
        http_send_response_nocache(c, 403, str("Permission denied"), str("text/plain; charset=utf-8"), why);
        return;
    }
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
