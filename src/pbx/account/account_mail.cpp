// The look-ups by address go to the e-mail index.
#include "pbx/account/account_mail.h"

#include "pbx/mail/email_index.h"

int find_account_by_email(const str& address)
{
    return find_extension_by_email(address);
}

bool has_email_accounts()
{
    return has_email_index();
}
