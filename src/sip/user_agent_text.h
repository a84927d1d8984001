#pragma once
// The product text of the User-Agent and Server headers of the system's SIP
// messages, also carried in the RTCP SDES TOOL item of every call port.
#include "core/str.h"

// "Tarvu-PBX/<version>", or the setting app_ua followed by "/<version>".
str get_user_agent();
