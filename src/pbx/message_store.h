#pragma once
// Mailbox messages (table "messages") and the message-waiting state.
// Control half, ctrl_run_mutex held.
//
// Placeholder until the mailboxes exist (SEAMS.md): deleting a message
// requests the deletion of its files and removes the row; the
// message-waiting state is not recomputed, only counted.
#include <cstdint>

#include "core/str.h"

// A new message of the account being recorded on the call: "filename" is
// "recordings/msg<row>.<extension>" (an extension without a "/") or the
// path given.
int create_message(int call, int owner, const str& type, const str& file);
// Removes the row and requests the deletion of its "filename" file and, when
// set, its "mp3" file.
void delete_message(int message);
// Recomputes and publishes the account's message-waiting state.
void update_mwi_state(int account);

extern int64_t mwi_state_updates;
