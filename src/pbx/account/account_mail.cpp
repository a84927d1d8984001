// The look-ups by address go to the e-mail index.
#include "pbx/account/account_mail.h"

#include "pbx/account/accounts.h"
#include "pbx/mail/email_index.h"

int find_account_by_email(const str& address)
{
    // A switched-off account is found by its address no more than by its
    // name (find_account): it logs in by neither, and gets no reset or code.
    const int account = find_extension_by_email(address);
    return account != 0 && is_account_disabled(account) ? 0 : account;
}

bool has_email_accounts()
{
    return has_email_index();
}
