#pragma once
// What the CSTA monitors of an account learn when one of its settings
// changed, whoever changed it: do-not-disturb ("dnd"), forwarding ("cfa",
// "cfb", "cfn", "cfn_timeout") and registrations ("REGISTER" with "true"
// for a new one, anything else for a deleted one). Other names are
// ignored, as is an account that no monitor watches.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

void csta_notify_account_setting(int domain, int account, const str& name, const str& value);

// The CSTA ring count of a no-answer timeout given in seconds: one ring
// stands for 6 seconds, and a started ring counts.
int csta_ring_count(const str& seconds);
