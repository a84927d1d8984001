#pragma once
// Memory report and dumps of the pooled allocator, on request of the web
// interface's actions "dump" and "quickdump". The report line itself is
// str::get_meminfo (core/str.h).
//
// The dumps write into the folder "dump" under the working directory: the
// report, and for dump_everything the bytes of every pooled block in use by
// a str. Those bytes may hold anything the process keeps (keys and passwords
// included), so every file is created 0600 in a 0700 folder, and nothing
// writes a dump unless an administrator asks for it. Callers hold no lock:
// the report is taken under the string mutex and written after it.
#include <cstdint>

// "dump/info.txt" with the report, then one file per pooled block in use,
// "dump/s<address>-<members>-<lowest start>-<highest end>.bin".
void dump_everything();
// "dump/quickinfo_<n>.txt" with the report; n counts from 1.
void quick_dump();

// The number of the next quick dump (starts at 1).
extern int32_t quick_dump_number;
