#pragma once
// The history of the provisioning files generated for an account since
// start-up (or since its last reset): at most the 20 most recent, in memory
// only. Control half, ctrl_run_mutex held.
#include "core/str.h"

// {"count":N,"history":[...]}, oldest first.
str generated_files_json(int account);
// Drops the account's whole history, its count included.
void clear_generated_files(int account);
// The stored content of one item; empty when the id names none.
str generated_file_content(int account, int item);
// "text/plain", or the picture type of an "image" item by its file name.
str generated_file_content_type(int account, int item);
