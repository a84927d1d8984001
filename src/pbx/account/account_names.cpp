#include "pbx/account/account_names.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/leg/leg_helpers.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "core/str_constant.h"

namespace {

int primary_alias(int account)
{
    return tbl_users.cell(account, col::users::alias).to_int();
}

// The separator stands only between two parts that are both there.
str join_name(const str& first, const char* separator, const str& second)
{
    if (first.is_empty())
        return second;
    if (second.is_empty())
        return first;
    return first + separator + second;
}

str extension_display_name(int account)
{
    // Read in place: nothing below writes a table.
    const int domain = tbl_users.cell(account, col::users::domain).to_int();
    const str& stored_format = tbl_domains.cell(domain, col::domains::display_format);
    const str system_format = stored_format.is_empty() ? ctrl_read_registry(setting::nameformat) : str();
    const str& format = stored_format.is_empty() ? system_format : stored_format;
    const int id = tbl_users.cell(account, col::users::id).to_int();
    const str& first = tbl_extensions.cell(id, col::extensions::first_name);
    const str& last = tbl_extensions.cell(id, col::extensions::display_name);
    str name;
    if (format == "l_space_f")
        name = join_name(last, " ", first);
    else if (format == "f_comma_l")
        name = join_name(first, ", ", last);
    else if (format == "l_comma_f")
        name = join_name(last, ", ", first);
    else
        name = join_name(first, " ", last);
    return name.is_empty() ? get_account_name(account) : name;
}

// Per-type tables that carry the shown name in "display"; the others carry
// it in "name", and CO lines take their trunk's.
struct display_source {
    const char* type;
    table* rows;
    const str* column;
};

}  // namespace

str get_domain_name(int domain_row)
{
    return tbl_domains.get(domain_row, col::domains::name);
}

str get_account_name(int account_row)
{
    if (account_row == 0 || !tbl_users.row_exists(account_row))
        return str();
    const int alias = primary_alias(account_row);
    return alias ? tbl_user_alias.get(alias, col::user_alias::name) : str();
}

int get_account_domain(int account)
{
    // Asked at many steps of a call, mostly for one account: an account's
    // own domain cell, read last, stands while "users" is unchanged. Control
    // half only, under ctrl_run_mutex.
    static int last_account = 0;
    static uint64_t last_generation = 0;
    static int last_domain = 0;
    const uint64_t generation = tbl_users.generation();
    if (account != 0 && account == last_account && generation == last_generation)
        return last_domain;
    if (account == 0 || !tbl_users.row_exists(account))
        return 0;
    const int own = tbl_users.cell(account, col::users::domain).to_int();
    if (own != 0) {
        last_account = account;
        last_generation = generation;
        last_domain = own;
        return own;
    }
    const int domain = tbl_user_alias.get(primary_alias(account), col::user_alias::domain).to_int();
    // Repaired once: later calls read the domain from the account itself.
    if (domain != 0)
        tbl_users.set(account, col::users::domain, str(domain, 1), save::now_and_notify);
    return domain;
}

str get_account_uri(int account)
{
    if (account == 0 || !tbl_users.row_exists(account))
        return str();
    const int alias = primary_alias(account);
    const str user = tbl_user_alias.get(alias, col::user_alias::name);
    const str host = get_domain_name(tbl_user_alias.get(alias, col::user_alias::domain).to_int());
    return sip_uri(str_constant<"sip">(), user, host, str()).to_text();
}

str get_account_address(int account)
{
    if (account == 0 || !tbl_users.row_exists(account))
        return str();
    const int alias = primary_alias(account);
    return tbl_user_alias.get(alias, col::user_alias::name) + "@" +
           get_domain_name(tbl_user_alias.get(alias, col::user_alias::domain).to_int());
}

str format_display_name(int account)
{
    if (account == 0 || !tbl_users.row_exists(account))
        return str();
    const str& type = tbl_users.cell(account, col::users::type);
    const int id = tbl_users.cell(account, col::users::id).to_int();
    if (type == "extensions")
        return extension_display_name(account);
    const display_source sources[] = {
        {"srvflags", &tbl_srvflags, &col::srvflags::display},
        {"hoots", &tbl_hoots, &col::hoots::display},
        {"hunts", &tbl_hunts, &col::hunts::display},
        {"ivrnodes", &tbl_ivrnodes, &col::ivrnodes::display},
        {"attendants", &tbl_attendants, &col::attendants::display},
        {"acds", &tbl_acds, &col::acds::display},
        {"callingcards", &tbl_callingcards, &col::callingcards::display},
        {"alerts", &tbl_alerts, &col::alerts::name},
        {"conferences", &tbl_conferences, &col::conferences::name},
        {"orbits", &tbl_orbits, &col::orbits::name},
    };
    for (const display_source& s : sources)
        if (type == s.type)
            return s.rows->get(id, *s.column);
    if (type == "colines")
        return tbl_trunks.get(tbl_colines.get(id, col::colines::trunk).to_int(), col::trunks::name);
    return str();
}

str get_account_name_addr(int account)
{
    const str uri = get_account_uri(account);
    if (uri.is_empty())
        return str();
    const str display = format_display_name(account);
    str out;
    // Display names come from users and forms: always quoted, with CR, LF
    // and other control bytes dropped, so none can end the header line.
    if (has_printable_display_name(display)) {
        out += quote_display_name(display, true);
        out += ' ';
    }
    out += '<';
    out += uri;
    out += '>';
    return out;
}

str get_account_ani(int account)
{
    const int domain = get_account_domain(account);
    str list;
    if (is_extension(account) && account_setting_view(account, col::extensions::use_acd_dp) == "true") {
        // The agent's queue of its own domain: another tenant's queue
        // lends it no number.
        const int acd = tbl_users.get(account, col::users::acdani).to_int();
        if (is_acd(acd) && get_account_domain(acd) == domain)
            list = tbl_users.get(acd, col::users::ani);
    }
    if (list.is_empty())
        list = tbl_users.get(account, col::users::ani);
    if (list.is_empty())
        list = tbl_domains.get(domain, col::domains::ani);
    return get_default_ani(domain, list);
}

str get_default_ani(int domain, const str& ani_list)
{
    const str& blank = str_constant<" ">();
    for (int i = 0;; i++) {
        const str item = ani_list.word(i, blank);
        if (item.is_empty())
            return str();
        if (item.find_char(':') < 0)
            return normalize_dialed_number(domain, item);
    }
}
