#pragma once
// The address-book entry behind a number, and the names of an auto
// attendant's greeting recordings. Control half, ctrl_run_mutex held.
#include "core/str.h"

// The "type" of the account's address-book entry for the number; empty
// when there is none.
str get_adrbook_type(int account, const str& number);
str attendant_recording_path(int account);
str attendant_slot_recording_path(int account, const str& slot);
// "wavfile" gives the main recording, "wfN" slot N, anything else "".
str attendant_recording_file(int account, const str& field);
