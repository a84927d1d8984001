#pragma once
// The index from e-mail addresses to the accounts that carry them.
// Control half, ctrl_run_mutex held.
//
// Placeholder until the mailboxes exist (SEAMS.md): no index is kept; the
// removals are only counted.
#include <cstdint>

#include "core/str.h"

// Removes the account from the entry of each address of the ";"-separated
// list.
void unindex_account_emails(int account, const str& addresses);

extern int64_t email_index_removals;
