#pragma once
// Stored numbers keep both the typed form and the global "+" form, which
// depends on the domain's country and area code. Control half,
// ctrl_run_mutex held.

// Recomputes every global form of the domain from its typed form (account
// names, address book), rebuilds missing cell-phone rows and, when
// send_trunks is set, sends the domain's trunks to the server half again.
void renormalize_domain_numbers(int domain, bool send_trunks);
