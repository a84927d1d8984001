#pragma once
// The keep-alive job, the control half's heartbeat: every 15 seconds of
// wall time (on the wall-clock seconds divisible by 15) it carries out a
// requested reboot, exit or post-update restart and drives the periodic
// work of the other subsystems. Also the start report, which reads the
// reboot file (system/reboot_file.h), and the in-process restart after a
// configuration restore.
//
// Everything here runs under ctrl_run_mutex (job thread, main thread).
#include "core/str.h"
#include "core/timer.h"
#include "system/reboot_file.h"

extern timeout& keep_alive_timer;
// The job itself, run from keep_alive_timer on the job queue; re-arms
// itself.
void keep_alive_job();
// Arms the first run, delay_seconds from now.
void start_keep_alive(int delay_seconds);

// Carries out the request held in reboot_event once table "legs" is empty:
// "update" (after a successful software update) writes {"reason":"update"}
// and exits 0; "next" clears the request, waits 10 s, then with
// reboot_action "exit" writes {"reason":"exit"} and exits 0, else writes
// {"reason":"reboot"} and restarts the machine (platform.h). Its waits and
// the reboot file are system/reboot_file.h.
void check_reboot();
// Reads the reboot file and sends the "PBX Start" notice: version, build,
// the addresses (joined with blanks) and the reason, and the location on a
// second line.
void send_start_report(const str& addresses);

// The restart after a configuration restore: call state dropped, server
// half reset, settings and database loaded again, listeners re-opened.
void system_restart();
