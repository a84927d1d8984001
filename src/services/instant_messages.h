#pragma once
// The messaging of the control half: instant messages between accounts,
// queued per receiver and handed to the server half for the receiver's
// registrations. Control half, ctrl_run_mutex held.
//
// Placeholder until the messaging subsystem exists (SEAMS.md): the calls
// are counted and their last arguments kept; nothing is queued or sent.
#include <cstdint>
#include <vector>

#include "core/str.h"

// registrations: 0 for every current registration of the receiver. The
// number of registrations the message was handed to.
int send_instant_message(int from_account, int to_account, int registrations, const str& body,
                         const str& content_type, const str& subject);
// The MESSAGE with that Call-ID was answered: the next waiting one may go.
void instant_message_answered(const str& call_id);

// A chat message of the account to the destination ("@" and an account id
// of the domain, or a number): the "chat" row of the sender's copy, 0 when
// the message was not kept. Built with the user's chat (web/rest_users).
int post_chat_message(int domain, int account, const str& destination, const str& content_type, const str& body);

struct instant_message_seam_state {
    int64_t sent = 0;
    int from_account = 0;
    int to_account = 0;
    str body;
    str content_type;
    str subject;
    int64_t answered = 0;
    str answered_call_id;
};
extern instant_message_seam_state instant_message_seam;
