#include "pbx/registrar/temporary_contacts.h"

#include <cstddef>
#include <vector>

#include "core/calendar.h"
#include "core/clock.h"
#include "core/text_util.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/directory/address_book.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/number/number_formats.h"
#include "net/sip/name_addr.h"

namespace {

int64_t wall_seconds()
{
    return int64_t(time_ms::now().seconds());
}

void drop_cache(int user, int domain)
{
    if (user != 0)
        invalidate_adrbook_cache(user);
    else
        invalidate_domain_adrbook_cache(domain);
}

}  // namespace

str gmt_date_text(int64_t seconds)
{
    // Floor division, so that a time before 1970 still names its own day.
    int64_t days = seconds / 86400;
    if (seconds % 86400 < 0)
        days--;
    int64_t year = 0;
    int month = 0;
    int day = 0;
    civil_from_days(days, year, month, day);
    str text(year, 4);
    text.append(str(month, 2));
    text.append(str(day, 2));
    return text;
}

str delete_expired_adrbook_entries_at(int user, int domain, int64_t now)
{
    const str today = gmt_date_text(now);
    std::vector<int> rows;
    const resultset found = user != 0 ? tbl_adrbook.find_all(col::adrbook::user, decimal_key(user))
                                      : tbl_adrbook.find_all(col::adrbook::domain, decimal_key(domain));
    for (int row : found)
        rows.push_back(row);
    int budget = expired_adrbook_budget;
    bool deleted = false;
    // Rows are not kept in date order, so a row that has not expired yet is
    // passed over rather than ending the walk: an entry added later with a
    // shorter life would otherwise never be cleared.
    for (int row : rows) {
        if (budget <= 0)
            break;
        const str expires = tbl_adrbook.get(row, col::adrbook::expires);
        if (expires.is_empty() || !(expires < today))
            continue;
        tbl_adrbook.delete_row(row);
        budget--;
        deleted = true;
    }
    if (deleted)
        drop_cache(user, domain);
    return today;
}

str delete_expired_adrbook_entries(int user, int domain)
{
    return delete_expired_adrbook_entries_at(user, domain, wall_seconds());
}

int add_expiring_adrbook_entry_at(int call, int user, int domain, int days, int64_t now)
{
    const name_addr from(tbl_cobjs.get(call, col::cobjs::from));
    const str calling = from.get_uri().get_user_or_number();
    if (calling.is_empty())
        return 0;
    const str number = to_global_number(domain, calling);
    const int known = find_adrbook_entry(domain, user, number);
    if (known != 0)
        return known;

    const int row = tbl_adrbook.new_row(false);
    tbl_adrbook.set(row, col::adrbook::domain, str(domain, 0), save::later);
    if (user != 0)
        tbl_adrbook.set(row, col::adrbook::user, str(user, 0), save::later);
    tbl_adrbook.set(row, col::adrbook::number, number, save::later);
    tbl_adrbook.set(row, col::adrbook::display_number, calling, save::later);

    // "Ann Marie Smith": first "Ann Marie", name "Smith".
    const str display = from.get_display_name();
    const str_list listed = str_split_list(display, ' ');
    const std::vector<str> words(listed.begin(), listed.end());
    if (words.size() < 2) {
        tbl_adrbook.set(row, col::adrbook::name, display, save::later);
    } else {
        str first = words[0];
        for (size_t i = 1; i + 1 < words.size(); i++) {
            first.append_char(' ');
            first.append(words[i]);
        }
        tbl_adrbook.set(row, col::adrbook::first, first, save::later);
        tbl_adrbook.set(row, col::adrbook::name, words.back(), save::later);
    }
    const str expires = days > 0 ? gmt_date_text(now + int64_t(days) * 86400) : str();
    tbl_adrbook.set(row, col::adrbook::expires, expires, save::now_and_notify);
    drop_cache(user, domain);
    return row;
}

int add_expiring_adrbook_entry(int call, int user, int domain, int days)
{
    return add_expiring_adrbook_entry_at(call, user, domain, days, wall_seconds());
}
