#include "pbx/attendant/extension_available.h"

#include "core/str.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/call/call_rows.h"
#include "pbx/registrar/registrar_contacts.h"

bool is_extension_available(int extension)
{
    if (!is_extension(extension))
        return false;
    if (tbl_legs.find_first(col::legs::ext, decimal_key(extension)) != 0)
        return false;
    if (is_dnd_active(extension, 0))
        return false;
    contact_lists contacts;
    get_account_contacts(extension, contacts);
    if (contacts.is_empty())
        return false;
    return has_free_line(extension, true, true, true);
}
