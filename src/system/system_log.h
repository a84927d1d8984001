#pragma once
// The operating system's log: start-up and administrative events.

// Opens it with the identity "PBX", the process id in each line and the
// daemon facility.
void open_system_log();
// Writes "PBX: <text>" at notice level.
void syslog_notice(const char* text);
