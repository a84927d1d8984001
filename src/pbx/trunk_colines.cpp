#include "pbx/trunk_colines.h"

#include <map>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/format.h"
#include "core/log.h"
#include "pbx/account_create.h"
#include "pbx/account_delete.h"
#include "pbx/account_names.h"
#include "web/web_session.h"

trunk_colines_calls trunk_colines_seam;

namespace {

// The "colines" account that names the line in its "id" cell; 0 when none.
int coline_account(int line)
{
    for (int account : tbl_users.find_all(col::users::id, str(line, 0)))
        if (tbl_users.get(account, col::users::type) == "colines")
            return account;
    return 0;
}

}  // namespace

str get_trunk_colines(int trunk)
{
    str list;
    for (int line : tbl_colines.find_all(col::colines::trunk, str(trunk, 0))) {
        const int account = coline_account(line);
        if (account == 0)
            continue;
        const str name = get_account_name(account);
        if (name.is_empty())
            continue;
        if (!list.is_empty())
            list.append_char(' ');
        list.append(name);
        const str type = tbl_colines.get(line, col::colines::type);
        if (!type.is_empty()) {
            list.append_char(':');
            list.append(type);
        }
    }
    return list;
}

void set_trunk_colines(int trunk, const str& list, web_session& session)
{
    trunk_colines_seam.count++;
    trunk_colines_seam.trunk = trunk;
    trunk_colines_seam.list = list;

    // Entry name -> type; the map drops repeats and gives the byte order.
    std::map<str, str> entries;
    for (int i = 0;; i++) {
        const str entry = list.word(i, str(" "));
        if (entry.is_empty())
            break;
        const int colon = entry.find_char(':');
        const str name = colon < 0 ? entry : entry.left(colon);
        if (!name.is_empty() && !entries.count(name))
            entries.emplace(name, colon < 0 ? str() : entry.substr_from(colon + 1));
    }

    for (int line : tbl_colines.find_all(col::colines::trunk, str(trunk, 0))) {
        const int account = coline_account(line);
        const str name = account == 0 ? str() : get_account_name(account);
        auto kept = name.is_empty() ? entries.end() : entries.find(name);
        if (kept != entries.end()) {
            PBX_LOG(fac_trunk, 7, "CO-line %s already exists", format_arg_str(name));
            tbl_colines.set(line, col::colines::type, kept->second, true, false);
            entries.erase(kept);
            continue;
        }
        if (account != 0) {
            PBX_LOG(fac_trunk, 7, "Deleting CO-line %s (user = %d) from the system", format_arg_str(name),
                    format_arg_int(account));
            delete_user(account);
        }
        tbl_colines.delete_row(line);
    }

    // New lines belong to the trunk's domain; a global trunk's to the
    // session's.
    int domain = tbl_trunks.get(trunk, col::trunks::domain).to_int();
    if (domain <= 0)
        domain = session.value(str("domain")).to_int();
    for (const auto& [name, type] : entries) {
        PBX_LOG(fac_trunk, 7, "coline %s is being created, size = %d", format_arg_str(name),
                format_arg_int(int(entries.size())));
        const str created = create_user(domain, 0, {name}, str("colines"), is_admin_level(session), false);
        if (!created.is_integer()) {
            PBX_LOG(fac_trunk, 4, "Could not create CO line %s", format_arg_str(name));
            return;
        }
        const int line = tbl_colines.new_row(false);
        tbl_colines.set(line, col::colines::trunk, str(trunk, 0), false, false);
        tbl_colines.set(line, col::colines::type, type, true, false);
        tbl_users.set(created.to_int(), col::users::id, str(line, 0), true, false);
    }
}
