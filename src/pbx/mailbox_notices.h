#pragma once
// Where a caller who escapes from a mailbox goes. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// The account's "mailbox_escape", else its domain's; may be empty.
str get_mailbox_escape_target(int account);
