#pragma once
// How a caller is shown: the cleaned caller of a domain or trunk, the
// address-book name an account sees, the caller's language and the
// ring-back of an account. Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "net/sip/name_addr.h"

// trunk 0: the identity did not come from a trunk.
name_addr normalize_caller_name_addr(int domain, int trunk, const name_addr& caller);
name_addr apply_adrbook_name(int domain, int account, const name_addr& caller);
str get_caller_language(int domain, const str& number);
str get_ringback_file(int account);
