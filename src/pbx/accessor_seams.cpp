// Placeholders; see accessor_seams.h and SEAMS.md.
#include "pbx/accessor_seams.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_names.h"
#include "pbx/accounts.h"

__attribute__((weak)) str format_display_name(int account)
{
    const str type = tbl_users.get(account, col::users::type);
    if (type == "extensions") {
        const int row = tbl_users.get(account, col::users::id).to_int();
        const str name = (tbl_extensions.get(row, col::extensions::first_name) + str(" ") +
                          tbl_extensions.get(row, col::extensions::display_name))
                             .trim(str(" "));
        return name.is_empty() ? get_account_name(account) : name;
    }
    const str display = get_account_setting(account, str("display"));
    return display.is_empty() ? get_account_setting(account, str("name")) : display;
}

__attribute__((weak)) str format_number_for_display(int domain, const str& number)
{
    (void)domain;
    return number;
}

__attribute__((weak)) str to_dialable_number(int domain, const str& number)
{
    (void)domain;
    return number;
}
