#pragma once
// The operating system's log: start-up and administrative events, each one
// notice of the daemon facility under the identity "PBX" with the process
// id. The C library serialises the calls; callers run on the control side.
#include "core/str.h"

// Opens it with the identity "PBX", the process id in each line and the
// daemon facility. Once, at start-up, before the first notice.
void open_system_log();
// Writes "PBX: <text>" at notice level; the text ends at its first zero
// byte. A session id or other secret is passed as its fingerprint, never
// as it is.
void syslog_notice(const str& text);

// Where the messages go instead of syslog(3): tests pass a function that
// keeps them, nullptr goes back to the system log.
using system_log_sink = void (*)(int priority, const char* message);
void set_system_log_sink(system_log_sink sink);
