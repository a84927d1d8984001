#include "web/rest/query_params.h"

#include "core/codec.h"
#include "db/resultset.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "web/rest/rest_router.h"

namespace {

// The n-th "=" field of an item: leading "=" skipped, each field ending at
// the next "=", CR or LF; "" when there are fewer.
str item_field(const str& item, int n)
{
    const int length = item.length();
    int i = 0;
    for (int field = 0;; field++) {
        while (i < length && item.data()[i] == '=')
            i++;
        const int start = i;
        while (i < length && item.data()[i] != '=' && item.data()[i] != '\r' && item.data()[i] != '\n')
            i++;
        if (field == n)
            return item.substr(start, i - start);
        if (i >= length || item.data()[i] != '=')
            return str();
    }
}

bool no_flag = false;
str no_value;
const str none;

} // namespace

void parse_query_params(const str& query, const str& n1, str& v1, bool& f1, const str& n2, str& v2, bool& f2,
                        const str& n3, str& v3, bool& f3, const str& n4, str& v4, bool& f4, const str& n5, str& v5,
                        bool& f5, const str& n6, str& v6, bool& f6)
{
    f1 = f2 = f3 = f4 = f5 = f6 = false;
    if (query.is_empty())
        return;
    const str* names[6] = {&n1, &n2, &n3, &n4, &n5, &n6};
    str* values[6] = {&v1, &v2, &v3, &v4, &v5, &v6};
    bool* flags[6] = {&f1, &f2, &f3, &f4, &f5, &f6};
    int start = 0;
    const int length = query.length();
    for (int i = 0; i <= length; i++) {
        if (i < length && query.data()[i] != '&')
            continue;
        const str item = query.substr(start, i - start);
        start = i + 1;
        const str name = url_decode_form(item_field(item, 0), url_escapes_only);
        if (name.is_empty())
            continue;
        for (int slot = 0; slot < 6; slot++)
            if (!names[slot]->is_empty() && names[slot]->equals(name)) {
                *flags[slot] = true;
                *values[slot] = url_decode_form(item_field(item, 1), url_escapes_only);
                break;
            }
    }
}

void get_query_param(const str& query, const str& name, str& value)
{
    bool found = false;
    get_query_param_found(query, name, value, found);
}

void get_query_params2(const str& query, const str& name1, str& value1, const str& name2, str& value2)
{
    get_query_params4(query, name1, value1, name2, value2, none, no_value, none, no_value);
}

void get_query_params3(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                       const str& name3, str& value3)
{
    get_query_params4(query, name1, value1, name2, value2, name3, value3, none, no_value);
}

void get_query_params4(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                       const str& name3, str& value3, const str& name4, str& value4)
{
    get_query_params6(query, name1, value1, name2, value2, name3, value3, name4, value4, none, no_value, none,
                      no_value);
}

void get_query_params5(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                       const str& name3, str& value3, const str& name4, str& value4, const str& name5, str& value5)
{
    get_query_params6(query, name1, value1, name2, value2, name3, value3, name4, value4, name5, value5, none,
                      no_value);
}

void get_query_params6(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                       const str& name3, str& value3, const str& name4, str& value4, const str& name5, str& value5,
                       const str& name6, str& value6)
{
    bool f1, f2, f3, f4, f5, f6;
    parse_query_params(query, name1, value1, f1, name2, value2, f2, name3, value3, f3, name4, value4, f4, name5,
                       value5, f5, name6, value6, f6);
}

void get_query_param_found(const str& query, const str& name, str& value, bool& found)
{
    bool unused = false;
    get_query_params2_found(query, name, value, found, none, no_value, unused);
}

void get_query_params2_found(const str& query, const str& name1, str& value1, bool& found1, const str& name2,
                             str& value2, bool& found2)
{
    bool unused = false;
    get_query_params3_found(query, name1, value1, found1, name2, value2, found2, none, no_value, unused);
}

void get_query_params3_found(const str& query, const str& name1, str& value1, bool& found1, const str& name2,
                             str& value2, bool& found2, const str& name3, str& value3, bool& found3)
{
    parse_query_params(query, name1, value1, found1, name2, value2, found2, name3, value3, found3, none, no_value,
                       no_flag, none, no_value, no_flag, none, no_value, no_flag);
}

bool select_list_page(const str& query, const resultset& rows, std::map<str, int>& names, int& first_page,
                      int& page_size)
{
    str page, size, account;
    get_query_params3(query, str("page"), page, str("size"), size, str("account"), account);
    if (size.equals("0")) {
        first_page = 0;
        page_size = int(rows.size());
        return true;
    }
    if (account.is_empty()) {
        for (int row : rows)
            names[get_account_name(row)] = row;
        first_page = page.is_empty() || page.to_int() < 1 ? 0 : page.to_int() - 1;
        page_size = size.is_empty() ? int(rows.size()) : size.to_int();
        return false;
    }
    if (rows.is_empty())
        return false;
    const int lowest = *rows.begin();
    const int found = find_account(get_account_domain(lowest), account);
    if (found != 0 && rows.contains(found))
        names[get_account_name(found)] = found;
    first_page = 0;
    page_size = int(names.size());
    return false;
}
