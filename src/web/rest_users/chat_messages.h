#pragma once
// Chat messages between users and with outside numbers: each message is
// kept twice (the sender's conversation and, for a local recipient, the
// recipient's) in the large tables "chist" (conversations) and "chat"
// (messages), and delivered at once to the recipient's WebSocket clients
// and, for its apps that are not connected, as push notifications.
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// The parts of a multipart body split at "--" + boundary: text before each
// delimiter is one part when not empty; a "\r\n" after a delimiter is
// skipped and a "--" after it ends the body.
std::vector<str> split_multipart_body(const str& body, const str& boundary);
// Deletes the oldest messages of the conversation beyond
// "chat_history_length".
void trim_chat_conversation(int conversation);
// The text "/rest/user/<account>@<domain>/chat?id=<row>" of a message row.
str chat_message_url(int account, int row);
