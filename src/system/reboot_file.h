#pragma once
// The reboot file "reboot.txt", through which a process tells its
// successor why it ended, and the waits before a requested reboot or exit.
#include "core/str.h"

// The waits of the reboot check (app/keep_alive.h); tests replace them
// (nullptr: sleep).
using reboot_sleep_fn = void (*)(int seconds);
void set_reboot_sleep(reboot_sleep_fn fn);
// Waits as check_reboot does (the web restart uses the same wait).
void run_reboot_sleep(int seconds);

// Writes {"reason":...} to "reboot.txt".
void write_reboot_file(const char* reason);
// Reads "reboot.txt" once and deletes it: the reason ("unknown" when the
// file is missing or empty, "" for text that is no JSON object with a
// string "reason") and the location (only with one).
void read_reboot_file(str& reason, str& location);
