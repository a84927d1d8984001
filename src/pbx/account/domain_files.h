#pragma once
// Whether a file that a domain's settings name is one the domain's callers
// may hear. The working folder holds every tenant's files side by side: the
// stored audio files ("audiofiles", each of a domain or of the system) and
// the recordings folder with every tenant's messages, calls and greetings.
// A domain administrator names files by their text, so the names are
// checked against the owner before they are played. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// True unless the name is a stored audio file of another domain or, in the
// recordings folder, anything but a recording that belongs to an account of
// the domain (its greetings and name, or its attendant, IVR, paging or queue
// announcements); "./" and doubled "/" do not change the verdict.
bool is_file_of_domain(const str& name, int domain);
// A stored audio file row of the domain or of the system (no domain).
bool is_audio_row_of_domain(int row, int domain);
