// Placeholders; see account_phones.h and SEAMS.md.
#include "pbx/account_phones.h"

account_phones_seam_record account_phones_seam;

void resync_account_phones(int account)
{
    account_phones_seam.resyncs++;
    account_phones_seam.last_account = account;
}

void send_account_credentials(int account)
{
    account_phones_seam.credentials_sent++;
    account_phones_seam.last_account = account;
}
