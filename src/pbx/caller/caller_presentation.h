#pragma once
// How a caller is shown: the cleaned caller of a domain or trunk, the
// address-book name an account sees, the caller's language and the
// ring-back of an account. Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"
#include "net/sip/name_addr.h"

// trunk 0: the identity did not come from a trunk.
name_addr normalize_caller_name_addr(int domain, int trunk, const name_addr& caller);

// The same for the parties of a routing step, each address worked out once
// for as long as what it is worked out from stays: the request URI most
// often names the To header's number, and the next call mostly comes from
// the same caller to the same callee. What normalize_caller_name_addr makes
// of an address depends on the domain, the trunk, its user part and its
// display name alone, besides the tables and settings it reads; the last
// answers are kept (control half, under ctrl_run_mutex) and stand while
// none of those has changed. Made on the stack for one step.
class caller_normalizer {
public:
    // user, when given, gets the user part of the address given back (the
    // number of a "tel" URI), without reading the address again;
    // as_printed, whether the address's text (get_text) is what to_text
    // would print of it, so that it need not be read and printed again.
    name_addr normalize(int domain, int trunk, const name_addr& caller, str* user = nullptr,
                        bool* as_printed = nullptr);

    // One answer with what it was asked for.
    struct answer {
        int domain = 0;
        int trunk = 0;
        str number;
        str display;
        name_addr result;
        str user;
        bool as_printed = false;
        // The row of "extensions" whose names the answer shows (0 for none),
        // and those names as they were.
        int extension = 0;
        str first_name;
        str last_name;
    };

private:
    // The answers that are not kept past the step (they depend on more, or
    // logged as they were made): mostly none.
    std::vector<answer> step_only;
};
name_addr apply_adrbook_name(int domain, int account, const name_addr& caller);
str get_caller_language(int domain, const str& number);
str get_ringback_file(int account);
