#pragma once
// The action URLs of new and connected calls with the call's variables.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

void send_new_call_action_url(int call, int leg, int domain, const str& url, const str& destination, bool loopback,
                              int trunk, int user);
void send_connect_action_url(int call, int domain, int group_account, int agent_account);
