#pragma once
// rest/user/A/adrbook: a user's address book (table "adrbook") page by
// page through the merged view of pbx/directory/adrbook_cache.h, one entry by id or
// number, the categories in use, and the writes. Main thread,
// ctrl_run_mutex held.
#include "core/str.h"
#include "pbx/directory/adrbook_cache.h"

class tcp_connection;

struct adrbook_access {
    bool readable = false;
    bool writable = false;
};

// Entries of another domain are out of reach. The "adrbook" permission and
// the owner read and write; anybody else reads a domain entry when the
// domain entries are shown to it, and never another user's personal entry.
adrbook_access adrbook_entry_access(int entry, int account, int domain, bool permitted, bool domain_shown);
// Whether the account's address-book preference shows the domain entries.
bool adrbook_domain_shown(int account);
str adrbook_entry_json(int entry, bool writable);

void build_adrbook_cache(int account);
str adrbook_cache_entry_json(const adrbook_cache_record& record, int position);
str adrbook_page_json(const adrbook_cache_record& record, int page, int size, const str& filter);
str adrbook_list_json(int account, int page, int size, const str& filter);

void rest_user_adrbook(tcp_connection& connection, int account, const str& method, const str& body,
                       const str& query);
