#pragma once
// What outside parties learn of an account's calls: its browser client
// pops up the number when ringing begins, its CRM link records the call,
// the scripts get "call-dialed" and "call-hungup" when the call's interval
// record is written, and trunks that ask are told by INFO which agent took
// a call. Missing settings, an unknown caller, a missing trunk or a closed
// connection only skip their notice. Control half, ctrl_run_mutex held.
#include "core/str.h"

// phase: the call phase that just began ("dr" when ringing begins), empty
// when the interval record is written (then final is set). The texts are
// the call's cells of the same names; talk: the call's "dt" (milliseconds),
// "0" while the call runs.
void send_call_event_notices(int call, const str& domain, const str& from, const str& to, const str& type,
                             const str& agent, const str& talk, const str& cmc, bool final, const str& phase);
// The notices for one account (0: none).
void send_crm_call_event(int call, int domain, int account, bool outbound, const str& from, const str& to,
                         const str& talk, const str& cmc, bool final, const str& phase);
// Hands the call to the account's CRM link when its three CRM settings are
// all set; talk is in milliseconds, the link files whole seconds.
void send_crm_link_event(int account, const str& number, int domain, const str& direction, const str& talk,
                         const str& cmc, bool final);
// Tells the call's trunks with "info_agent" "true" about the agent; nothing
// when the call's "ia" already names the agent (the caller writes "ia").
void send_agent_connect(int call, int agent);
