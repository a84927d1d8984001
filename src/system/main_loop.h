#pragma once
// The control main loop of the main thread.

// Finishes start-up (threads) and runs the loop under ctrl_run_mutex,
// releasing it only while it waits. Never returns.
[[noreturn]] void run_server();
