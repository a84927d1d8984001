#pragma once
// Transfer by REFER (handle_refer, dialog_event_calls.h) and the reading of
// its target. Control half, ctrl_run_mutex held.
#include "core/str.h"

class sip_uri;

// The URI a Refer-To names (in angle brackets, with or without a display
// name, or bare), without its URI headers; replaces takes the value of its
// Replaces header. A URI without a host gets domain_name.
sip_uri refer_target_uri(const str& refer_to, const str& domain_name, str& replaces);
