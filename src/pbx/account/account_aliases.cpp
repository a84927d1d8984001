#include "pbx/account/account_aliases.h"

#include <set>

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "pbx/leg/leg_helpers.h"

namespace {

str id_text(int id) { return str(id, 0); }

}  // namespace

bool alias_name_is_free(int domain, int account, const str& name)
{
    if (name.is_empty() || has_unsafe_name_byte(name) || !is_valid_account_name(name))
        return false;
    const resultset holders = name.at(0) == '+'
                                  ? tbl_user_alias.find_all(col::user_alias::name, name)
                                  : tbl_user_alias.find_all_2col(col::user_alias::domain, id_text(domain),
                                                                 col::user_alias::name, name);
    for (int row : holders)
        if (tbl_user_alias.get(row, col::user_alias::user).to_int() != account)
            return false;
    return true;
}

bool is_own_alias_name(int account, const str& name)
{
    return tbl_user_alias.find_first_2col(col::user_alias::user, id_text(account), col::user_alias::name, name) > 0;
}

str alias_name_of(int domain, const str& display)
{
    const str name = normalize_dialed_number(domain, display);
    return !name.is_empty() && name.at(0) == '+' ? name : name.to_lower();
}

void set_primary_alias(int account, int row) { tbl_users.set(account, col::users::alias, id_text(row), save::now_and_notify); }

int add_account_alias(int account, int domain, const str& display, const str* text, const str* comment,
                      bool primary)
{
    const str name = alias_name_of(domain, display);
    if (name.is_empty() || is_own_alias_name(account, name) || !alias_name_is_free(domain, account, name))
        return 0;
    std::set<str> before, after;
    collect_domain_plus_aliases(domain, before);
    const int row = tbl_user_alias.new_row(false);
    if (row <= 0)
        return 0;
    tbl_user_alias.set_unsaved(row, col::user_alias::user, id_text(account));
    tbl_user_alias.set_unsaved(row, col::user_alias::domain, id_text(domain));
    tbl_user_alias.set_unsaved(row, col::user_alias::name, name);
    tbl_user_alias.set_unsaved(row, col::user_alias::type, str(name.at(0) == '+' ? "did" : "acc"));
    tbl_user_alias.set_unsaved(row, col::user_alias::display, display);
    if (text != nullptr)
        tbl_user_alias.set_unsaved(row, col::user_alias::text, *text);
    if (comment != nullptr)
        tbl_user_alias.set_unsaved(row, col::user_alias::comment, *comment);
    tbl_user_alias.save_row(row, true);
    if (primary)
        set_primary_alias(account, row);
    collect_domain_plus_aliases(domain, after);
    if (name_sets_differ(before, after))
        apply_domain_trunk_settings(domain);
    return row;
}

bool delete_account_alias(int account, int row)
{
    if (tbl_user_alias.count(col::user_alias::user, id_text(account)) <= 1)
        return false;
    if (row <= 0 || !tbl_user_alias.row_exists(row) ||
        tbl_user_alias.get(row, col::user_alias::user).to_int() != account)
        return false;
    const bool was_primary = tbl_users.get(account, col::users::alias).to_int() == row;
    std::set<str> before, after;
    const int domain = get_account_domain(account);
    collect_domain_plus_aliases(domain, before);
    tbl_user_alias.delete_row(row);
    if (was_primary)
        set_primary_alias(account, tbl_user_alias.find_first(col::user_alias::user, id_text(account)));
    collect_domain_plus_aliases(domain, after);
    if (name_sets_differ(before, after))
        apply_domain_trunk_settings(domain);
    return true;
}

void set_account_aliases(int account, int domain, const std::vector<str>& names, str& log_text)
{
    namespace ua = col::user_alias;
    namespace usr = col::users;
    const str key(account, 0);
    std::vector<str> kept, displays;
    for (const str& given : names) {
        const str display = given.trim(str(" ")).to_lower();
        if (display.is_empty())
            continue;
        // As at the account's creation: such a name cannot stand in an
        // address (the account's own, once it is the primary name).
        if (has_unsafe_name_byte(display)) {
            PBX_LOG_DOMAIN(fac_config, 4, domain, "Aliases: the name %j holds a control byte or one of \" ' < > @ ; (skipped)",
                           format_arg_str(display));
            continue;
        }
        // A number in national or local form is kept in the global form
        // that calls are matched against, as the start-up pass over the
        // domain's numbers would make it; the display keeps what was typed.
        const str name = alias_name_of(domain, display);
        if (name.is_empty())
            continue;
        const int found = name.at(0) == '+' ? tbl_user_alias.find_first(ua::name, name)
                                            : tbl_user_alias.find_first_2col(ua::domain, str(domain, 0), ua::name, name);
        if (found != 0 && !tbl_user_alias.get(found, ua::user).equals(key))
            continue;
        bool repeated = false;
        for (const str& k : kept)
            repeated = repeated || k.equals(name);
        if (!repeated) {
            kept.push_back(name);
            displays.push_back(display);
        }
    }
    if (kept.empty())
        return;
    std::set<str> plus_before, plus_after;
    collect_domain_plus_aliases(domain, plus_before);
    bool changed = false;
    for (size_t i = 0; i < kept.size(); i++) {
        const str& name = kept[i];
        if (tbl_user_alias.find_first_2col(ua::user, key, ua::name, name) != 0)
            continue;
        const int row = tbl_user_alias.new_row(false);
        if (row == 0)
            continue;
        tbl_user_alias.set(row, ua::user, key, save::later);
        tbl_user_alias.set(row, ua::domain, str(domain, 0), save::later);
        tbl_user_alias.set(row, ua::name, name, save::later);
        tbl_user_alias.set(row, ua::display, displays[i], save::later);
        tbl_user_alias.set(row, ua::type, str(name.at(0) == '+' || name.length() > 5 ? "did" : "acc"), save::later);
        tbl_user_alias.save_row(row, true);
        changed = true;
    }
    for (int row : tbl_user_alias.find_all(ua::user, key)) {
        const str name = tbl_user_alias.get(row, ua::name);
        bool wanted = false;
        for (const str& k : kept)
            wanted = wanted || k.equals(name);
        if (!wanted) {
            tbl_user_alias.delete_row(row);
            changed = true;
        }
    }
    if (!tbl_user_alias.row_exists(tbl_users.get(account, usr::alias).to_int())) {
        const int primary = tbl_user_alias.find_first_2col(ua::domain, str(domain, 0), ua::name, kept.front());
        tbl_users.set(account, usr::alias, str(primary, 0), save::now);
        changed = true;
    }
    collect_domain_plus_aliases(domain, plus_after);
    if (plus_after != plus_before) {
        apply_domain_trunk_settings(domain);
        changed = true;
    }
    if (changed) {
        str names;
        for (const str& k : kept) {
            if (!names.is_empty())
                names.append_char(' ');
            names.append(k);
        }
        log_text = str("Change alias: ") + names;
    }
}

bool add_did_alias(int domain, int account, const str& entered, const str& normalized, bool outbound, const str& trunk,
             const str& text, const str& comment)
{
    const int row = tbl_user_alias.new_row(false);
    if (row == 0)
        return false;
    tbl_user_alias.set(row, col::user_alias::domain, str(domain, 0), save::later);
    if (account != 0)
        tbl_user_alias.set(row, col::user_alias::user, str(account, 0), save::later);
    tbl_user_alias.set(row, col::user_alias::name, normalized, save::later);
    tbl_user_alias.set(row, col::user_alias::display, entered, save::later);
    tbl_user_alias.set(row, col::user_alias::text, text, save::later);
    tbl_user_alias.set(row, col::user_alias::comment, comment, save::later);
    if (outbound && account != 0 && tbl_users.row_exists(account))
        // Saved with its account at once: a DID row that is saved while its
        // account's "ani" waits in memory would not survive a restart
        // together.
        tbl_users.set(account, col::users::ani, normalized, save::now);
    tbl_user_alias.set(row, col::user_alias::trunk, trunk, save::later);
    tbl_user_alias.set(row, col::user_alias::type, str("did"), save::now);
    return true;
}

int import_did_alias(std::map<str, str>& cells, const std::function<void(int, std::map<str, str>&)>& prepare)
{
    const int row = tbl_user_alias.new_row(false);
    if (row == 0)
        return 0;
    prepare(row, cells);
    tbl_user_alias.set_row_map(row, cells, true);
    tbl_user_alias.save_row(row, true);
    return row;
}
