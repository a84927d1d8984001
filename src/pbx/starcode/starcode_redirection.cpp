// Redirection of auto attendants, hunt groups and agent groups by code: an
// unconditional night condition "#t" with its destination put in front of
// the group's conditions, changed or removed; see starcode_call.h.
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/account/permissions.h"
#include "pbx/starcode/starcode_call.h"

int set_group_redirection(int domain, int user, int group, const str& table_name, const str& flag_column,
                          const str& night_column, const str& destination)
{
    if (!check_usage_permission(user, group, str("redir")))
        return 0;
    const str trim_set(" \t\r\n");
    table* t = table_by_name(table_name);
    if (!t)
        return 0;
    const int row = tbl_users.get(group, col::users::id).to_int();
    const str flag = t->get(row, flag_column);
    const str night = t->get(row, night_column);
    const bool redirected = flag.word(0, trim_set).equals_nocase(str("#t"));
    const str name = get_account_name(group);
    const str domain_name = get_domain_name(domain);
    if (!destination.is_empty()) {
        if (redirected) {
            PBX_LOG_DOMAIN(fac_app, 6, domain, "Changing redirection for %s in domain %s to %s", format_arg_str(name),
                           format_arg_str(domain_name), format_arg_str(destination));
            t->set(row, night_column, (destination + str(" ") + night.words_from(1, trim_set)).trim(trim_set),
                   save::now_and_notify);
            return 1;
        }
        PBX_LOG_DOMAIN(fac_app, 6, domain, "Setting redirection for %s in domain %s to %s", format_arg_str(name),
                       format_arg_str(domain_name), format_arg_str(destination));
        t->set(row, flag_column, (str("#t ") + flag).trim(trim_set), save::later);
        t->set(row, night_column, (destination + str(" ") + night).trim(trim_set), save::now_and_notify);
        if (table_name == "acds")
            acd_close_queue(group, destination);
        return 1;
    }
    if (redirected) {
        PBX_LOG_DOMAIN(fac_app, 6, domain, "Clearing redirection for %s in domain %s", format_arg_str(name),
                       format_arg_str(domain_name));
        t->set(row, flag_column, flag.words_from(1, trim_set), save::later);
        t->set(row, night_column, night.words_from(1, trim_set), save::now_and_notify);
    }
    return 1;
}

int set_all_group_redirections(int user, int domain, const str& table_name, const str& flag_column,
                               const str& night_column, const str& destination)
{
    int changed = 0;
    for (int group : find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type, table_name))
        changed += set_group_redirection(domain, user, group, table_name, flag_column, night_column, destination);
    return changed;
}

void apply_group_redirection(starcode_call& o, const str& destination)
{
    static const char* const tables[] = {"attendants", "hunts", "acds"};
    const str flag("flag"), night("night");
    int count = 0;
    if (!o.value2.is_empty()) {
        const int group = find_account(o.domain, o.value2);
        const str type = tbl_users.get(group, col::users::type);
        for (const char* t : tables)
            if (group != 0 && type == t)
                count += set_group_redirection(o.domain, o.user, group, type, flag, night, destination);
    } else {
        for (const char* t : tables)
            count += set_all_group_redirections(o.user, o.domain, str(t), flag, night, destination);
    }
    if (count == 0)
        o.set_state(str("not_allowed"));
    else
        o.set_state(str(destination.is_empty() ? "cfad" : "cfae2"));
}
