#pragma once
// Out-of-dialog MESSAGEs from senders that no registration of their source
// and no trunk vouches for (a phone sending from another port than it
// registered from, a client that never registers). The sender proves its
// account with the account's password: each Call-ID gets a record that asks
// the control half for the policy of its From, as a new registration does
// (event 33, answered by command 76), holds the MESSAGEs meanwhile, and
// then challenges them against the account's credentials with the digest
// checker every registration uses (sip/digest_auth.h). A MESSAGE whose
// answer proves the password goes on as from that account.
//
// A record lives for a transaction's time after its last MESSAGE; the
// records are bounded, and a sender beyond the bound is refused with 503.
// SIP timer thread, srv_run_mutex held.
#include "core/str.h"
#include "sip/digest_auth.h"

class sip_message;

// False when the MESSAGE proved its sender (the caller delivers it). True
// when it was taken to wait for the policy (it is handed to travel_forward
// again once the policy came), challenged or refused (the response went).
bool authenticate_message_sender(sip_message& request);

// The control half's policy for a record's Call-ID (command 76): the held
// MESSAGEs run again. False when no record of that Call-ID waits for one.
// waived: no password is asked (a browser client's logged-in connection);
// it holds only for a policy of a domain, never for a device without one.
bool set_message_sender_policy(const str& call_id, bool allowed, int domain, bool waived, const str& networks,
                               const str& realm, const credential_list& credentials);

// The records kept now (for tests).
int message_sender_count();
// Drops every record (and what it holds) unanswered.
void clear_message_senders();
