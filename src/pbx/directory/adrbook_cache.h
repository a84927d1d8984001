#pragma once
// Each account's merged address-book view (domain entries, personal entries
// and the domain's extensions, sorted), built on its first list request and
// kept until something it depends on changes. The view holds which entries
// there are, their order, write flag and search keys; a page reads the
// cells fresh. Control half, ctrl_run_mutex held.
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

struct adrbook_cache_entry {
    int kind = 0;           // 0 a row of "adrbook", 1 an extension of the domain
    int id = 0;             // the row, or the extension's account id
    bool writable = false;  // never for an extension
    std::vector<str> search_keys;  // lower-cased
};

struct adrbook_cache_record {
    std::vector<adrbook_cache_entry> entries;  // in display order
    int account = 0;                           // the viewer
    int domain = 0;
};

extern std::map<int, adrbook_cache_record>& adrbook_cache;

// Drops the views of the domain's enabled extensions.
void invalidate_domain_adrbook_cache(int domain);
// Drops the account's view; nothing when it has none.
void invalidate_adrbook_cache(int account);

// Calls so far (tests).
extern int64_t adrbook_cache_invalidations;
extern int64_t adrbook_cache_account_invalidations;
