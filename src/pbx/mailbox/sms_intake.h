#pragma once
// Text messages from outside (handed in by the script host): the account
// that owns the receiving number is found through an index of the "sani"
// numbers, the message goes into the chat history ("chist" conversations,
// "chat" messages), to the account's open web and app clients at once and
// to its apps that are not connected by push; an agent group's message goes
// to the agent who had the conversation last, else the first connected
// agent, else to the group's managers by e-mail.
// Control half, ctrl_run_mutex held; the index lives in memory only.
#include <map>

#include "core/str.h"

void receive_sms(const str& from, const str& to, const str& text);
void receive_mms(const str& from, const str& to, const str& text, const str& content_type, const str& content);
// Stores one incoming message for the account (delivered to agent) and
// shows it; the chat row.
int add_chat_entry(int account, int agent, const str& from, const str& to, const str& text, const str& content_type,
                   const str& content);
// Rebuilds the index from every account's "sani" in its domain's global
// form; a later account with the same number wins.
void rebuild_sms_number_index();
// The account of the number exactly as given; 0 when none. The index is
// renewed first when it names no account for the number, or one whose
// number has changed since.
int find_account_by_sms_number(const str& number);

extern std::map<str, int> sms_number_index;
