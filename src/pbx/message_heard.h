#pragma once
// Marks every voicemail message of a call id heard ("new" becomes "false")
// and updates the message-waiting state of their owners. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

void mark_message_heard(const str& call_id);
