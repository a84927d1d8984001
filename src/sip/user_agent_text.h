#pragma once
// The product text of the User-Agent and Server headers of the system's SIP
// messages, also carried in the RTCP SDES TOOL item of every call port.
#include "core/str.h"

// "Tarvu-PBX/<version>", or the setting app_ua followed by "/<version>".
// Server half (srv_run_mutex held).
str get_user_agent();
// The same text for the control side (ctrl_run_mutex held), which reads
// its own copy of the settings.
str get_user_agent_control();
