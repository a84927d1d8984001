// Placeholder; see ring_accounts.h and SEAMS.md.
#include "pbx/ring_accounts.h"

ring_accounts_record ring_accounts_seam;

resultset ring_accounts_with_pai(const contact_lists&, int, int, const name_addr&, const name_addr&,
                                 const str& preferred_identity, int account, bool, bool)
{
    ring_accounts_seam.calls++;
    ring_accounts_seam.last_preferred_identity = preferred_identity;
    ring_accounts_seam.last_account = account;
    return resultset();
}
