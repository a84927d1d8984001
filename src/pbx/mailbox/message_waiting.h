#pragma once
// The message-waiting state of a mailbox: "vm_indicator" of the account,
// "<new>/<saved> (<urgent new>/<urgent saved>)", recomputed from the stored
// voicemails and, when it changes, shown to the account's phones (RFC 3842
// message summary), its hot-desk phone, the voicemail star-code lamp, its
// web clients and its apps (push relay).
//
// Control half only, ctrl_run_mutex held.
#include "core/str.h"
#include "net/http_headers.h"

// Recomputes the state; a changed one is stored through the account
// settings, which publish it. An unchanged one sends nothing.
void update_mwi_state(int account);
// The current state to one subscription row, or (registration 0) to every
// phone, the hot-desk phone, the lamp, the web clients and the apps.
void publish_mwi(int account, int registration);
// "Messages-Waiting", "Message-Account" and (when known) "Voice-Message"
// lines, each ending in CR LF.
str message_summary_body(int account);
// One request to the push relay about a new voicemail; nothing for an
// empty token. The token is not logged.
void push_voicemail_notification(const str& token, const str& text, const str& sender);
// Completion of the push requests: the answer is not needed.
void ignore_http_answer(const str& context, const str& host, const str& resource, int status, const str& body,
                        const http_headers& headers);
