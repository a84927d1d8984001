#pragma once
// The process-wide start-up state: the program's version and build, what
// the command line set for the whole run and when the process started.
// Start-up (app/startup.h) writes it before any thread exists; afterwards
// it is only read.
#include "core/clock.h"
#include "core/str.h"

extern const char pbx_version[];
extern const char pbx_build_date[];
extern const char pbx_build_time[];

extern str program_path;          // argv[0]
extern str server_dir;            // "--serverdir", with a final "/"; "" when not given
extern bool daemon_mode;          // false with "--no-daemon"
extern bool corruption_check;     // false with "--ignore-corrupt"
extern bool startup_use_ipv4;     // "--ipv4"
extern bool startup_use_ipv6;     // "--ipv6" and the probe at start-up
extern int profiling_threshold;   // "--profiling-threshold"; 1000 never profiles
extern bool core_dumps;           // "--core"
extern str key_log_destination;   // "--key-log-address", host:port
extern time_ns process_start_time;
