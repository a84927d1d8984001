#pragma once
// rest/user/A/chat: one conversation of the user, an attachment, posting a
// message and deleting messages or the conversation; rest/user/A/chat-history:
// the user's conversations, newest first. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// The message object of a "chat" row as the user sees it.
str chat_message_json(int row, int domain, int account);

void rest_user_chat(tcp_connection& connection, int account, const str& method, const str& body,
                    const str& content_type, const str& query);
void rest_user_chat_history(tcp_connection& connection, int account, const str& method, const str& query);
