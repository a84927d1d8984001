#pragma once
// The stored messages of the mailboxes (table "messages"): one row per
// voicemail, composed message, call recording, fax or paging announcement,
// plus its file under the working directory. A file may be named by
// several rows (copies); it is deleted only when the last of them goes.
//
// Control half only, ctrl_run_mutex held. File deletions are handed to the
// media-file thread and go through the confined deletion (a name from a
// cell never leaves the working directory).
#include <cstdint>

#include "core/str.h"

// A new message of the owner being recorded on the call (cobjs row): file is
// an extension ("wav": "recordings/msg<row>.wav") or a path used as given.
// Only the last write ("type") saves the row file.
int create_message(int call, int owner, const str& type, const str& file);
// A message for a file stored outside a call: file beginning with "." is an
// extension ("recordings/msg<row><ext>"), anything else a path.
int create_message_from_file(int owner, const str& type, const str& file, const str& from, const str& to,
                             const str& callid);
// The same message in the target's mailbox, naming the same files; the
// Call-ID kept or made "<callid>#<target>".
int copy_message(int target, int source, bool keep_callid, const str& delcopy);
// Removes the row and, when no other row names its "filename" (and its
// "new" is not "permanent"), its file and "mp3" companion. Message waiting
// is not updated: callers call update_mwi_state.
void delete_message(int message);
// After a row was deleted: the file and its companion go unless another row
// still names the file.
void check_references(int domain, const str& file, const str& companion);
// A fax message whose call (cobjs row) has ended: when no file has been
// written for it after delay_ms (the fax was cut short, or never came) and
// no other mailbox call receives into it, the row goes, so that the
// mailbox lists no fax that does not exist.
void drop_fax_message_unless_written(int message, int call, int delay_ms);
// How long a fax message waits for its file after its call ended.
extern int fax_file_grace_ms;

// The flag set of a message ("urgent" column: "urgent", "private",
// "deleted", blank-separated).
bool message_has_flag(int message, const str& word);
// Adds the word (the set is kept sorted, each word once) and saves.
void set_message_flag(int message, const str& word);
// Removes the word and saves.
void clear_message_flag(int message, const str& word);

// Whether the row is a copy of the message (or the message itself): the
// same non-empty Call-ID, left for the same mailbox ("dest"). One call can
// leave messages in several mailboxes (a caller who goes on from one
// mailbox to another): those carry its Call-ID too, but are not copies.
bool is_message_copy(int row, int message);
// The message and its copies become heard, each owner's message waiting
// recomputed; nothing for an empty Call-ID.
void mark_copies_heard(int message);
// Deletes the message's copies (none for an empty Call-ID), each owner's
// message waiting recomputed; the row itself stays.
void delete_message_copies(int message);
// Copies the message into the mailboxes behind the target account (an
// extension, the agents of an agent group, the stages of a hunt group), each
// extension once, each copy with files of its own. False when the target
// names no members; true otherwise, even when no member could take a copy.
bool copy_message_to_mailbox(int target, int owner, int message, const str& number);

// An owner's voicemails: "<row>:<number>" entries, new ones first, numbered
// in row order; rows flagged "deleted" are left out. Rows whose file is
// missing or empty more than an hour after their start are removed (with
// their "mp3" file) on the way.
struct voicemail_list {
    str list;
    int32_t new_count = 0, saved = 0, urgent_new = 0, urgent_saved = 0, private_new = 0, private_saved = 0;
};
voicemail_list list_voicemails(int owner);

// The owner's retention rule ("mb_policy", else the domain's): a number of
// days removes older messages; "room" removes the room oldest ones.
void apply_mailbox_policy(int owner, int room);
// The message limit of the owner: its "mb_size", else the domain's, else
// 999999.
int64_t mailbox_size_limit(int owner);

