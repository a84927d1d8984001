#include "pbx/email_index.h"

int64_t email_index_removals = 0;

void unindex_account_emails(int account, const str& addresses)
{
    (void)account;
    (void)addresses;
    email_index_removals++;
}
