#pragma once
// Domains and accounts by name: host names to domain ids, names and numbers
// to account ids, and an account's or a domain's own settings. Ids are row
// numbers ("domains", "users"); 0 is "none". Plain reads of the tables,
// indexed, with ctrl_run_mutex held by the caller.
#include "core/str.h"
#include "core/str_hash.h"

// An alias lookup: the account and the "user_alias" row; both 0 when none.
struct account_alias {
    int account = 0;
    int alias = 0;
};

// The domain reached under a host name (any case); unknown names land in
// the domain that carries "localhost"; 0 for "" or when nothing matches.
int find_domain(const str& name);
// The same without the "localhost" fallback.
int find_domain_alias(const str& name);
// The host part of an address; without one, the single name the domain
// aliases carry, "" when they carry more than one.
str default_domain_name(const str& address);
// "<sip:user@domain-name>".
str make_domain_user_uri(int domain, const str& user);

// The enabled account carrying the name (any case) in the domain.
int find_account(int domain, const str& name);
// The account and alias row of an alias stored exactly as given.
account_alias find_account_by_number(int domain, const str& name, bool include_disabled);
// The same in any domain, the lowest alias row first (global numbers).
account_alias find_account_any_domain(const str& name, bool include_disabled);
int find_account_by_address(const str& address);
account_alias find_alias_by_address(const str& address, bool include_disabled);
bool is_account_disabled(int account);
// The account id, as text, of the extension with exactly this alias; "".
str find_extension_by_name(const str& domain, const str& name);

// A setting of an account: its per-type table's column when that table
// has one, else the column of "users", else "". An expired packet-capture
// setting of an extension reads "" and is cleared.
str get_account_setting(int account, str_key column);
// The same setting read in place, for a compare or a number taken at once:
// valid until the tables next change (an active capture setting reads
// "true" and an expired one "" here too).
const str& account_setting_view(int account, str_key column);
// The per-type table the account's "type" names ("extensions": the
// extensions table, and so on for each account kind); null for a missing
// account or any other type. Kept from the last answer while "users" is
// unchanged, as the settings above are.
const class table* account_type_rows(int account);
str get_account_language(int account, int domain);
str get_domain_language(int domain);
str get_domain_tone_language(int domain);
// Declared again here for the many callers of this header; defined with the
// other account accessors (pbx/account/account_names.h).
int get_account_domain(int account);
// The account's own time zone (extensions), else its domain's.
str get_account_timezone(int account);
