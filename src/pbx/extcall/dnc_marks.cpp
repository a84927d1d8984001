#include "pbx/extcall/dnc_marks.h"

#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

namespace {

namespace c = col::adrbook;

// The "user" cell of a book: the account's row, or empty for the domain's
// own book.
str book_user(int user) { return user > 0 ? str(user, 0) : str(); }

// The first entry of the book with the number in the column. An empty
// number names no entry: it would otherwise land on the first entry that
// lacks a mobile or a fax number.
int first_entry(int domain, int user, const str& column, const str& number)
{
    if (number.is_empty())
        return 0;
    return tbl_adrbook.find_first_3col(c::domain, decimal_key(domain), c::user, book_user(user), column, number);
}

const str* const number_columns[] = {&c::number, &c::mobile, &c::fax};

}  // namespace

bool adrbook_find_dnc(int domain, int user, const str& column, const str& number)
{
    const int row = first_entry(domain, user, column, number);
    return row > 0 && tbl_adrbook.get(row, c::dnc) == "true";
}

bool is_personal_dnc(int domain, int user, const str& number)
{
    for (const str* column : number_columns)
        if (adrbook_find_dnc(domain, user, *column, number))
            return true;
    return false;
}

bool is_domain_dnc(int domain, const str& number)
{
    for (const str* column : number_columns)
        if (adrbook_find_dnc(domain, 0, *column, number))
            return true;
    return false;
}

bool adrbook_clear_dnc(int domain, int user, const str& column, const str& number)
{
    const int row = first_entry(domain, user, column, number);
    if (row <= 0)
        return false;
    tbl_adrbook.set(row, c::dnc, str(), save::now);
    return true;
}

void clear_personal_dnc(int domain, int user, const str& number)
{
    for (const str* column : number_columns)
        if (adrbook_clear_dnc(domain, user, *column, number))
            return;
}
