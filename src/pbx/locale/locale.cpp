#include "pbx/locale/locale.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/account/account_types.h"
#include "system/registry.h"
#include "system/settings_table.h"

str get_web_language(int account)
{
    if (is_extension(account)) {
        str own = get_account_setting(account, col::extensions::lang_web);
        if (!own.is_empty())
            return own;
    } else if (is_conference(account)) {
        const int room = tbl_users.get(account, col::users::id).to_int();
        str own = room > 0 ? tbl_conferences.get(room, col::conferences::language) : str();
        if (!own.is_empty())
            return own;
    }
    return get_domain_web_language(get_account_domain(account));
}

str get_domain_web_language(int domain_row)
{
    if (domain_row > 0) {
        str own = tbl_domains.get(domain_row, col::domains::lang_web);
        if (!own.is_empty())
            return own;
    }
    return get_system_web_language();
}

str get_system_web_language()
{
    str system = ctrl_read_registry(setting::language_web);
    return system.is_empty() ? str("en") : system;
}
