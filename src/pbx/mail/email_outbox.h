#pragma once
// What the call-record and conference mails need beside messaging's own
// mail functions (pbx/mail/email_messages.h): an address test
// (is_email_address, net/mail/email_address.h). A text mail with one
// attachment to a list of addresses is send_text_email_with_attachment
// (pbx/notify/template_notices.h).
#include "core/str.h"
#include "net/mail/email_address.h"
#include "pbx/mail/email_messages.h"
