#pragma once
// The action URLs of new and connected calls with the call's variables.
// Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "pbx/outside/action_urls.h"

void send_new_call_action_url(int call, int leg, int domain, const str& url, const str& destination, bool loopback,
                              int trunk, int user);
void send_connect_action_url(int call, int domain, int group_account, int agent_account);

// The variables of a party: name (the name-addr text), name-ani-raw,
// -ani, -ani-e164, -ani-nanpa, -ani-plus, -ani-row and -display.
void add_party_variables(action_url_variables& variables, int domain, const str& name, const str& name_addr_text);
// The variables that send_new_call_action_url sends.
action_url_variables new_call_variables(int call, int leg, int domain, const str& destination, bool loopback,
                                        int trunk, int user);
// The variables that send_connect_action_url sends.
action_url_variables connect_variables(int call, int domain, int group_account, int agent_account);
