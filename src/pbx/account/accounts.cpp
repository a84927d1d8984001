#include "pbx/account/accounts.h"

#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/locale/locale.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "core/str_constant.h"

namespace {

str user_part(const str& address)
{
    return address.field(0, '@');
}

str host_part(const str& address)
{
    return address.contains_char('@') ? address.field(1, '@') : str();
}

bool disabled(int account)
{
    return tbl_users.cell(account, col::users::disabled) == "true";
}

account_alias alias_of(int row, bool include_disabled)
{
    if (row == 0)
        return {};
    int account = tbl_user_alias.cell(row, col::user_alias::user).to_int();
    if (!include_disabled && disabled(account))
        return {};
    return {account, row};
}

// The per-type tables in the order their columns are looked for.
struct type_table {
    const char* type;
    table* rows;
};

const type_table* type_tables()
{
    static const type_table tables[] = {
        {"extensions", &tbl_extensions}, {"attendants", &tbl_attendants}, {"callingcards", &tbl_callingcards},
        {"hunts", &tbl_hunts},           {"hoots", &tbl_hoots},           {"srvflags", &tbl_srvflags},
        {"ivrnodes", &tbl_ivrnodes},     {"alerts", &tbl_alerts},         {"acds", &tbl_acds},
        {"conferences", &tbl_conferences}, {"orbits", &tbl_orbits},       {nullptr, nullptr},
    };
    return tables;
}

// The per-type table of an account's "type" cell; null for any other type.
const table* type_table_of(const str& type)
{
    for (const type_table* t = type_tables(); t->type; t++)
        if (type == t->type)
            return t->rows;
    return nullptr;
}

// An account resolved to its per-type table and its row number there.
struct resolved_account {
    int account = 0;
    uint64_t generation = 0;
    const table* rows = nullptr;
    int id = 0;
};

// The accounts asked for last: the steps of a call read several settings
// and the type of one account in turn, now and then of a second one (the
// caller between the callee's), and each would find its "users" row, its
// type and its id again. An answer stands while "users" is unchanged (a
// write, a new, read or deleted row moves its generation); the per-type
// row itself is read afresh each time. Control half only, under
// ctrl_run_mutex.
struct resolved_accounts {
    resolved_account last[2];
    int older = 0;
};
resolved_accounts kept_accounts;

[[gnu::noinline]] const resolved_account& resolve_account_again(int account, uint64_t generation)
{
    resolved_account& fresh = kept_accounts.last[kept_accounts.older];
    kept_accounts.older = 1 - kept_accounts.older;
    const row_cells& user = tbl_users.row_or_empty(account).cells;
    fresh.account = account;
    fresh.generation = generation;
    fresh.rows = type_table_of(user.get(tbl_users.column_index(col::users::type)));
    fresh.id = fresh.rows != nullptr ? user.get(tbl_users.column_index(col::users::id)).to_int() : 0;
    return fresh;
}

// Inline where it is read: a kept answer costs two compares.
[[gnu::always_inline]] inline const resolved_account& resolve_account(int account)
{
    const uint64_t generation = tbl_users.generation();
    for (const resolved_account& kept : kept_accounts.last)
        if (kept.account == account && kept.generation == generation)
            return kept;
    return resolve_account_again(account, generation);
}

str language_or_default(const str& own, int setting)
{
    if (!own.is_empty())
        return own;
    str system = ctrl_read_registry(setting);
    return system.is_empty() ? str_constant<"en">() : system;
}

}  // namespace

int find_domain(const str& name)
{
    if (name.is_empty())
        return 0;
    int row = tbl_domain_alias.find_first(col::domain_alias::name, name.to_lower());
    if (row == 0)
        row = tbl_domain_alias.find_first(col::domain_alias::name, str_constant<"localhost">());
    return row ? tbl_domain_alias.cell(row, col::domain_alias::domain).to_int() : 0;
}

int find_domain_alias(const str& name)
{
    int row = tbl_domain_alias.find_first(col::domain_alias::name, name.to_lower());
    return row ? tbl_domain_alias.cell(row, col::domain_alias::domain).to_int() : 0;
}

str default_domain_name(const str& address)
{
    str host = host_part(address);
    if (!host.is_empty())
        return host;
    str candidate;
    for (int row = tbl_domain_alias.first(); row != 0; row = tbl_domain_alias.next(row)) {
        str name = tbl_domain_alias.get(row, col::domain_alias::name);
        if (candidate.is_empty())
            candidate = name;
        else if (name != candidate)
            return str();
    }
    return candidate;
}

str make_domain_user_uri(int domain, const str& user)
{
    return str_constant<"<sip:">() + user + str_constant<"@">() + tbl_domains.get(domain, col::domains::name) + str_constant<">">();
}

namespace {

// The last answers of a look-up by domain and name in the alias table: the
// steps of a call ask for the same few names in turn (the caller's number
// at the intake and at the ringing, the trunk caller at the check and at
// the intake, the destination in the trunk's rules, the routing and the
// dialling). They stand while neither the alias table nor the account
// table, whose disabled flag they also read, has changed since.
// Control half only, under ctrl_run_mutex.
template <typename Answer, int Count>
class recent_lookups {
public:
    const Answer* find(int domain, bool flag, const str& name)
    {
        const uint64_t aliases = tbl_user_alias.generation();
        const uint64_t users = tbl_users.generation();
        if (aliases != aliases_ || users != users_) {
            for (entry& e : kept_)
                e.domain = -1;
            aliases_ = aliases;
            users_ = users;
            return nullptr;
        }
        for (const entry& e : kept_)
            if (e.domain == domain && e.flag == flag && e.name == name)
                return &e.answer;
        return nullptr;
    }
    void keep(int domain, bool flag, const str& name, const Answer& answer)
    {
        entry& e = kept_[next_];
        next_ = (next_ + 1) % Count;
        e.domain = domain;
        e.flag = flag;
        e.name = name;
        e.answer = answer;
    }

private:
    struct entry {
        int domain = -1;
        bool flag = false;
        str name;
        Answer answer{};
    };
    uint64_t aliases_ = 0;
    uint64_t users_ = 0;
    entry kept_[Count];
    int next_ = 0;
};

}  // namespace

int find_account(int domain, const str& name)
{
    static auto* const recent = new recent_lookups<int, 4>;
    if (const int* kept = recent->find(domain, false, name))
        return *kept;
    int account = 0;
    const int row = tbl_user_alias.find_first_2col(col::user_alias::domain, decimal_key(domain),
                                                   col::user_alias::name, name.to_lower());
    if (row != 0) {
        account = tbl_user_alias.cell(row, col::user_alias::user).to_int();
        if (disabled(account))
            account = 0;
    }
    recent->keep(domain, false, name, account);
    return account;
}

account_alias find_account_by_number(int domain, const str& name, bool include_disabled)
{
    static auto* const last = new recent_lookups<account_alias, 1>;
    if (const account_alias* kept = last->find(domain, include_disabled, name))
        return *kept;
    const account_alias found = alias_of(
        tbl_user_alias.find_first_2col(col::user_alias::domain, decimal_key(domain), col::user_alias::name, name),
        include_disabled);
    last->keep(domain, include_disabled, name, found);
    return found;
}

account_alias find_account_any_domain(const str& name, bool include_disabled)
{
    return alias_of(tbl_user_alias.find_first(col::user_alias::name, name), include_disabled);
}

int find_account_by_address(const str& address)
{
    return find_account(find_domain(host_part(address)), user_part(address));
}

account_alias find_alias_by_address(const str& address, bool include_disabled)
{
    return find_account_by_number(find_domain(host_part(address)), user_part(address), include_disabled);
}

bool is_account_disabled(int account)
{
    return disabled(account);
}

str find_extension_by_name(const str& domain, const str& name)
{
    int row = tbl_user_alias.find_first_2col(col::user_alias::domain, domain, col::user_alias::name, name);
    if (row == 0)
        return str();
    str user = tbl_user_alias.get(row, col::user_alias::user);
    int account = user.to_int();
    if (account == 0 || tbl_users.cell(account, col::users::type) != "extensions")
        return str();
    return user;
}

str get_account_setting(int account, str_key column)
{
    return account_setting_view(account, column);
}

const table* account_type_rows(int account)
{
    return resolve_account(account).rows;
}

const str& account_setting_view(int account, str_key column)
{
    // Read on every step of a call: the account's type and id come from the
    // last resolution while "users" is unchanged, the name is looked up once
    // in the one table the type names, and a name given as a literal builds
    // no value.
    static const str none;
    const resolved_account& resolved = resolve_account(account);
    const table* const rows = resolved.rows;
    const int c = rows != nullptr ? rows->column_index(column) : -1;
    if (c >= 0) {
        const int id = resolved.id;
        if (rows == &tbl_extensions && column.equals(col::extensions::pcap)) {
            str value = tbl_extensions.get(id, col::extensions::pcap);
            if (is_pcap_value_active(value))
                return str_constant<"true">();
            // An expired capture setting goes on its first read.
            if (!value.is_empty())
                tbl_extensions.set(id, col::extensions::pcap, str(), save::now);
            return none;
        }
        return rows->row_or_empty(id).cells.get(c);
    }
    // "" when "users" has no such column either.
    return tbl_users.cell(account, column);
}

str get_account_language(int account, int domain)
{
    if (account != 0) {
        str own = get_account_setting(account, col::extensions::lang_audio);
        if (!own.is_empty())
            return own;
    }
    return get_domain_language(domain);
}

str get_domain_language(int domain)
{
    return language_or_default(tbl_domains.get(domain, col::domains::lang_audio), setting::language_audio);
}

str get_domain_tone_language(int domain)
{
    return language_or_default(tbl_domains.get(domain, col::domains::lang_tones), setting::language_tones);
}

str get_account_timezone(int account)
{
    str own = get_account_setting(account, col::extensions::tz);
    return own.is_empty() ? get_domain_timezone(get_account_domain(account)) : own;
}
