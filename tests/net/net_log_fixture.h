#pragma once
// Logging for the network tests: on at every level while a test runs, with
// all records kept in memory and nothing written anywhere, so that tests can
// look for the lines the code writes.
#include <string>
#include <vector>

// Logging on, every facility at level 9, the global log emptied.
void start_test_log();
// Logging off and the records dropped.
void stop_test_log();
// Every record of the global log as "text" or "text\nextra".
std::vector<std::string> test_log_lines();
// Whether some record's text contains the fragment.
bool test_log_contains(const std::string& fragment);
// Every record (text and extra) joined, for checks that a secret never
// reached the log.
std::string test_log_all();
