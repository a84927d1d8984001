#pragma once
// rest/user/A/calls: a user's application lists the user's live calls (or
// the domain's, under the application call filter), shows one call with the
// star codes the user may dial into it, parks the other party on an orbit,
// stores a CMC code, and hangs a call up. Every call shown by id or acted
// on must be of the user's domain. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// An extension hangs up a call it has a leg in, or an ACD call of its
// domain it has the "acd" usage permission for.
bool can_hangup_call(int account, int call);
// The JSON object of the call as the account sees it; with_permissions adds
// the star codes and the hang-up right.
str user_call_json(int account, int call, bool with_permissions);

void rest_user_calls(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
