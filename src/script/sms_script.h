#pragma once
// Text messages received through a provider's hook, handed to the script
// "sms.js": system.sms.recv(method token, path, domain, body) with the
// domain's row number; a throw logs "JavaScript threw error for receive
// SMS". The script stores the message itself (restApi). Control half,
// ctrl_run_mutex held.
#include "core/str.h"

void script_receive_sms(int domain, const str& method_token, const str& path, const str& body);
