#pragma once
// What the CSTA monitors of an account learn when one of its settings
// changed: csta_notify_account_setting, declared where the account code
// calls it (pbx/registrar/registration_seams.h), sends DoNotDisturbEvent,
// ForwardingEvent, BackInServiceEvent or OutOfServiceEvent.
// Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "pbx/registrar/registration_seams.h"

// The CSTA ring count of a no-answer timeout given in seconds: one ring
// stands for 6 seconds, and a started ring counts.
int csta_ring_count(const str& seconds);
