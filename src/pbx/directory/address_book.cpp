#include "pbx/directory/address_book.h"

#include <algorithm>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/leg/leg_helpers.h"

namespace {

namespace c = col::adrbook;

struct listed_entry {
    int row;
    str sort_name;
};

// The number as the user typed it, else the stored form.
str shown(int row, const str& display_column, const str& column)
{
    const str display = tbl_adrbook.get(row, display_column);
    return display.is_empty() ? tbl_adrbook.get(row, column) : display;
}

bool entry_matches(int row, const str& search)
{
    if (search.is_empty())
        return true;
    const str texts[] = {
        shown(row, c::display_number, c::number), shown(row, c::display_mobile, c::mobile),
        shown(row, c::display_fax, c::fax),       tbl_adrbook.get(row, c::number),
        tbl_adrbook.get(row, c::first),           tbl_adrbook.get(row, c::name),
        tbl_adrbook.get(row, c::cmc),             tbl_adrbook.get(row, c::speed),
        tbl_adrbook.get(row, c::email),           tbl_adrbook.get(row, c::position),
        tbl_adrbook.get(row, c::company),         tbl_adrbook.get(row, c::category),
    };
    for (const str& text : texts)
        if (matches_search(search, text))
            return true;
    return false;
}

str entry_json(int row)
{
    auto get = [row](const str& column) { return format_arg_str(tbl_adrbook.get(row, column)); };
    return format("{\"id\":%j,\"number\":%j,\"mobile\":%j,\"fax\":%j,\"first\":%j,\"last\":%j,\"company\":%j,"
                  "\"position\":%j,\"cmc\":%j,\"speed\":%j,\"email\":%j,\"type\":%j,\"dnc\":%j,\"melody\":%j,"
                  "\"category\":%j}",
                  format_arg_int(row), get(c::number), get(c::mobile), get(c::fax), get(c::first), get(c::name),
                  get(c::company), get(c::position), get(c::cmc), get(c::speed), get(c::email), get(c::type),
                  format_arg_bool(tbl_adrbook.get(row, c::dnc) == "true"), get(c::melody), get(c::category));
}

}  // namespace

bool matches_search(const str& search, const str& text)
{
    if (search.is_empty())
        return true;
    return text.to_lower().find(search) >= 0;
}

void add_adrbook_entry(const str& domain, const str& user, const str& first, const str& last, const str& number,
                       const str& second_number, const str& mobile)
{
    (void)second_number;
    int entry = 0;
    for (int row : tbl_adrbook.find_all_2col(c::domain, domain, c::user, user))
        if (tbl_adrbook.get(row, c::first) == first && tbl_adrbook.get(row, c::name) == last)
            entry = row;   // ascending: the last match is the newest entry
    if (entry == 0) {
        entry = tbl_adrbook.new_row(false);
        if (entry == 0) {
            PBX_LOG(fac_app, 2, "Address book entry %s %s not added: no free row", format_arg_str(first),
                    format_arg_str(last));
            return;
        }
        tbl_adrbook.set(entry, c::domain, domain, save::later);
        tbl_adrbook.set(entry, c::user, user, save::later);
        tbl_adrbook.set(entry, c::first, first, save::later);
        tbl_adrbook.set(entry, c::name, last, save::later);
        invalidate_adrbook_cache(user.to_int());
    }
    const int domain_id = domain.to_int();
    const str stored = number.is_empty() ? mobile : number;
    tbl_adrbook.set(entry, c::display_number, stored, save::later);
    tbl_adrbook.set(entry, c::number, normalize_dialed_number(domain_id, stored), save::later);
    tbl_adrbook.set(entry, c::mobile, normalize_dialed_number(domain_id, mobile), save::now_and_notify);
}

str write_adrbook_json(int domain, int user, const str& search, int page_size, int page_index, bool shared)
{
    if (page_size < 1)
        page_size = 10;
    if (page_index < 0)
        page_index = 0;
    const str wanted = search.to_lower();
    const resultset rows = shared ? tbl_adrbook.find_all_2col(c::domain, decimal_key(domain), c::user, str())
                                  : tbl_adrbook.find_all(c::user, decimal_key(user));
    std::vector<listed_entry> kept;
    for (int row : rows) {
        if (!entry_matches(row, wanted))
            continue;
        const str name = tbl_adrbook.get(row, c::first) + str_constant<" ">() + tbl_adrbook.get(row, c::name);
        kept.push_back({row, name.trim(str_constant<" \t\r\n">())});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const listed_entry& a, const listed_entry& b) { return a.sort_name < b.sort_name; });
    // Page index times page size comes from the request and can pass the
    // range of an int.
    const int64_t begin = int64_t(page_index) * int64_t(page_size);
    const int64_t end = std::min<int64_t>(begin + page_size, int64_t(kept.size()));
    str body;
    for (int64_t i = begin; i < end; i++) {
        if (i > begin)
            body += str_constant<",">();
        body += entry_json(kept[size_t(i)].row);
    }
    return format("[%s]", format_arg_str(body));
}

int find_adrbook_entry(int domain, int account, const str& number)
{
    if (number.is_empty())
        return 0;
    const str d(domain, 0);
    // Asked for every caller and callee of a call: a domain without a book
    // is told by one look-up, not by one for each owner and number column.
    if (tbl_adrbook.find_first(col::adrbook::domain, d) == 0)
        return 0;
    const str owners[] = {account > 0 ? str(account, 0) : str(), str()};
    for (int i = account > 0 ? 0 : 1; i < 2; i++)
        for (const str* column : {&col::adrbook::number, &col::adrbook::mobile, &col::adrbook::fax}) {
            const int row =
                tbl_adrbook.find_first_3col(col::adrbook::domain, d, col::adrbook::user, owners[i], *column, number);
            if (row > 0)
                return row;
        }
    return 0;
}
