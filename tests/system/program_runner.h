#pragma once
// Runs the real program in the current folder for black-box tests.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Runs the program with the arguments; standard output and error go to
// "output.txt". The exit code, or -1 when it still ran after limit_ms (it
// is then stopped with SIGTERM). With stop_when, it is stopped as soon as
// the output holds that text (-1 as well), so a slow start (sanitizers, a
// slow disk) only takes longer.
int run_program(const std::vector<std::string>& arguments, int limit_ms, const char* stop_when = nullptr);

// Starts the program with the arguments in the background, its output going
// to "output.txt"; the caller stops and reaps it.
pid_t spawn_program(const std::vector<std::string>& arguments);
// Waits until "output.txt" holds the text, at most limit_ms.
bool program_output_has(const std::string& text, int limit_ms);
// A port for a UDP or TCP peer or server on loopback, reserved for this test
// process (support/test_ports.h).
int free_udp_port();
int free_tcp_port();
// Polls done until it holds, at most limit_ms; false when it never did, and
// at once when the test has failed fatally already (both waits).
bool wait_until(const std::function<bool()>& done, int limit_ms);
