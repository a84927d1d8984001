#pragma once
// Where the recordings of accounts of several kinds live, by their owners'
// names: a mailbox's personal greetings and an IVR node's prompt. An auto
// attendant's recordings are attendant_recording_file's
// (pbx/attendant/attendant_files.h), an agent group's announcements
// acd_announcement_path_for_field's (pbx/acd/acd_call.h).
#include "core/str.h"

str personal_recording_path(int account, int number);
str ivrnode_recording_file(int account);
