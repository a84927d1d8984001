#pragma once
// Program entry: the command line, daemon and respawn supervisor, the
// preparation of the process and the start-up loading order, ending in
// run_server.
//
// The process-wide start-up state (system/startup_state.h) is written here
// before any thread exists and only read afterwards.
#include <vector>

#include "core/str.h"
#include "net/udp_socket.h"
#include "system/startup_state.h"

extern udp_socket key_log_socket; // open while TLS keys are logged to a peer

// What the command line gives for start-up only.
struct command_line {
    int log_level = -1;      // "--log"; negative: not given
    // "--http-port", "--https-port", "--ldap-port": the setting's text, read
    // as the setting is (ports, address:port); empty: not given.
    str http_port;
    str https_port;
    str ldap_port;
    str pid_file;            // "--pidfile"; empty: none
    bool respawn = false;
    bool show_dictionary = false;
};

enum parse_outcome { parse_ok, parse_error, parse_version };

// Reads the options from the second argument on, setting the process-wide
// state above (and the web folders and working directory at once, as the
// options say). On parse_error, bad_argument is the argument that no option
// took.
parse_outcome parse_command_line(int argc, char** argv, command_line& options, str& bad_argument);
// A port option's value: true with the text to write when every
// blank-separated entry is a port or address:port as the port settings read
// them, true and nothing written for 0 or a value without digits, false
// (a parse error) for anything else, so that "127.0.0.1:22080" is never
// read as port 127.
bool read_port_option(const str& value, str& setting_text);
// The usage lines on standard error.
void print_usage();

// The whole start-up; never returns.
[[noreturn]] int pbx_main(int argc, char** argv);

// Detaches: standard streams to /dev/null, fork; the parent writes the
// child's process id to pid_file (when not empty) and ends. Returns only in
// the child.
void daemonize(const str& pid_file);
// Forks a child that re-executes the program with the same options less
// "--respawn" and "--no-daemon" and with "--no-daemon" last, waits for it,
// sleeps 5 seconds and forks again, forever. Returns only in a child whose
// re-execution failed, which then goes on as the server itself.
void respawn_supervisor(int argc, char** argv);
// The child's argument list of respawn_supervisor.
std::vector<str> respawn_arguments(int argc, char** argv);

// Nothing in this system draws from the C library's generator: every random
// value comes from core/random.h, so there is nothing to seed.
void seed_random();
void enable_core_dumps();
// Console logging at the built-in levels, for what start-up logs before the
// stored log settings are applied (foreground runs only).
void start_console_log();
// Three music-on-hold rows ("moh.wav", "moh2.wav", "moh3.wav") when table
// "mohs" has none.
void create_default_moh_entries();
