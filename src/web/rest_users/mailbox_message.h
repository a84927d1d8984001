#pragma once
// rest/user/A/message/ID[/EXPIRY/SIGNATURE]: one message of a user's
// mailbox, fetched (the fax as PDF, a recording in byte ranges or converted
// whole), marked read, or deleted with its copies. Besides the user's own
// access, a signed link from a voicemail e-mail plays the message until it
// expires. Main thread, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

class tcp_connection;

// The signature a message link of the account carries: SHA-256 hex of
// "address:app_pass:id:expiry"; empty when the account has no "app_pass".
str message_link_signature(int account, const str& id, const str& expiry);
// Whether the link elements are well formed (id digits, expiry digits "."
// three digits), signed with the account's key, and not expired at now_ms.
bool message_link_valid(int account, const str& id, const str& expiry, const str& signature, uint64_t now_ms);

void rest_user_message(tcp_connection& connection, int account, const str& method, const str& id, const str& expiry,
                       const str& signature, const str& body, const str& query);
