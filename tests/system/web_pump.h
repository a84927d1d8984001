#pragma once
// Drives the HTTP client and the job queue in the test thread as the
// control main loop and the job thread do, with ctrl_run_mutex held around
// each pass, until done() holds; false when limit_ms passed first.
#include <functional>

bool pump_web_clients(const std::function<bool()>& done, int limit_ms);
// Lets every web-client host run out and leave the table.
void drop_web_clients();
