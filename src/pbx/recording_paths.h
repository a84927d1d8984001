#pragma once
// Where the recordings of accounts of several kinds live, by their owners'
// names: a mailbox's personal greetings, an auto attendant's recordings by
// the field that holds them ("wavfile", "wf<n>"), an IVR node's prompt and
// an agent group's announcements.
//
// ivrnode_recording_file and personal_recording_path are real. Placeholders
// until auto attendants and agent groups keep recordings (SEAMS.md): no
// file, so nothing is played.
#include "core/str.h"

str personal_recording_path(int account, int number);
str page_recording_path_for_field(int account, const str& field);
str ivrnode_recording_file(int account);
str acd_announcement_path(int account, int number);
