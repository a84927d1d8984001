#pragma once
// Dialling a mailbox through the domain's mailbox prefix, shared by the
// call handler and the dialling code. Control half, ctrl_run_mutex held.
#include "core/str.h"

// The mailbox account that the number reaches through the domain's
// "mb_prefix": "<prefix><mailbox>[*<option>]" (runs of "*" count as one),
// an empty mailbox being the caller's own when the caller is an extension.
// 0 when none, when that mailbox is switched off ("mb_enable" "false") or
// when the domain uses external voicemail. option: 0, or the number after
// the mailbox when one is found.
int find_mailbox_by_prefix(int domain, const str& number, int& option, int caller);
