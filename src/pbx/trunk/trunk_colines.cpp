#include "pbx/trunk/trunk_colines.h"

#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_names.h"
#include "net/connection/web_sessions.h"

trunk_colines_calls trunk_colines_seen;

namespace {

// The "colines" account that names the line in its "id" cell; 0 when none.
int coline_account(int line)
{
    for (int account : tbl_users.find_all(col::users::id, decimal_key(line)))
        if (tbl_users.get(account, col::users::type) == "colines")
            return account;
    return 0;
}

// The parts of a list word "name:type"; the type is empty without a colon.
str word_name(const str& word)
{
    const int colon = word.find_char(':');
    return colon < 0 ? word : word.left(colon);
}

str word_type(const str& word)
{
    const int colon = word.find_char(':');
    return colon < 0 ? str() : word.substr_from(colon + 1);
}

}  // namespace

void coline_list(int trunk, str& list)
{
    list = str();
    for (int line : tbl_colines.find_all(col::colines::trunk, decimal_key(trunk))) {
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
}

void set_trunk_co_lines(int trunk, const str& list, web_session& session)
{
    trunk_colines_seen.count++;
    trunk_colines_seen.trunk = trunk;
    trunk_colines_seen.list = list;

    const int domain = tbl_trunks.get(trunk, col::trunks::domain).to_int();
    // Sorted, repeats merged; a word is "name" or "name:type".
    str_set words = str_split_set(list, ' ');

    for (int line : tbl_colines.find_all(col::colines::trunk, decimal_key(trunk))) {
        const int account = coline_account(line);
        if (account == 0)
            continue;
        const str name = get_account_name(account);
        auto kept = words.end();
        for (auto w = words.begin(); w != words.end(); ++w) {
            if (word_name(*w) == name) {
                kept = w;
                break;
            }
        }
        if (kept != words.end()) {
            tbl_colines.set(line, col::colines::type, word_type(*kept), save::now);
            PBX_LOG_DOMAIN(fac_trunk, 7, domain, "CO-line %s already exists", format_arg_str(name));
            PBX_LOG_DOMAIN(fac_trunk, 7, domain, "Erasing CO-line %s from the list", format_arg_str(name));
            words.erase(kept);
            continue;
        }
        PBX_LOG_DOMAIN(fac_trunk, 7, domain, "Deleting CO-line %s (user = %d) from the system", format_arg_str(name),
                       format_arg_int(account));
        delete_user(account);
        tbl_colines.delete_row(line);
    }

    for (const str& word : words) {
        const str name = word_name(word);
        if (name.is_empty())
            continue;
        PBX_LOG_DOMAIN(fac_trunk, 7, domain, "coline %s is being created, size = %d", format_arg_str(name),
                       format_arg_int(1));
        // A line always gets an account of its own: an account the session
        // happens to name (another form's) must not be renamed into it.
        const auto id = session.values.find(str("id"));
        const bool had_id = id != session.values.end();
        const str saved_id = had_id ? id->second : str();
        if (had_id)
            session.values.erase(id);
        const int created = create_user_for_session(session, {name}, str("colines"));
        if (had_id)
            session.value(str("id")) = saved_id;
        if (created == 0) {
            PBX_LOG_DOMAIN(fac_trunk, 4, domain, "Could not create CO line %s", format_arg_str(name));
            return;
        }
        const int line = tbl_colines.new_row(true);
        tbl_users.set(created, col::users::id, str(line, 0), save::now);
        tbl_colines.set(line, col::colines::trunk, str(trunk, 0), save::later);
        tbl_colines.set(line, col::colines::type, word_type(word), save::now);
    }
}
