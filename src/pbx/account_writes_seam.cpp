#include "pbx/account_writes_seam.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

bool seam_set_account_setting(int account, const str& column, const str& value)
{
    if (account <= 0 || !tbl_users.row_exists(account))
        return false;
    // The extension's own row holds its passwords and PIN; nothing else is
    // followed up (password history, phone resynchronisation).
    if (tbl_users.get(account, col::users::type) == "extensions" && tbl_extensions.column_index(column) >= 0) {
        int row = tbl_users.get(account, col::users::id).to_int();
        if (row <= 0)
            return false;
        tbl_extensions.set(row, column, value, true, true);
        return true;
    }
    if (tbl_users.column_index(column) < 0)
        return false;
    tbl_users.set(account, column, value, true, true);
    return true;
}

// An empty password or PIN fails every policy that tests at all; anything
// more needs the real scoring.
bool seam_check_password_strength(const str& password) { return !password.is_empty(); }
bool seam_check_pin_strength(const str& pin) { return !pin.is_empty(); }
