#pragma once
// What every key writer shares: the text a key shows when it has no label
// of its own, the domain's star codes the keys act through, and the
// multicast paging groups. Reads tables only. Control half,
// ctrl_run_mutex held.
#include "core/str.h"
#include "pbx/buttons/phone_buttons.h"

// The key's label, else the default label of its kind (translations in the
// account's web language; a missing one is "").
str resolve_key_label(int account, int domain, const phone_button& key);
// The label of a key watching the account named name: blf_private_format
// with {user} and {name}; the name itself when no account has it.
str format_blf_label(int domain, const str& name);
// The label of a line key of the account: line_private_format, or
// "<format of the hot-desked extension> (@<own name>)"; fallback when the
// account has no "users" row.
str format_line_label(int domain, int account, const str& fallback);

// The domain's name and the star codes the writers put in front of targets.
struct domain_key_codes {
    str name;
    str pickup;        // "code_pickup"
    str intercom;      // "code_intercom"
    str govm;          // "code_govm"
    str agent_toggle;  // "code_agent_toggle"
    str cfat;          // "code_cfat"
    str dndt;          // "code_dndt"
    str c3;            // "code_c3"
};
domain_key_codes read_domain_key_codes(int domain);

// Whether the parameter names a paging group of the domain whose "hoots"
// row has "p2p" "true"; its "ip" (the multicast address) goes to address.
bool find_multicast_page(int domain, const str& parameter, str& address);
