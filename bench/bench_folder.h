#pragma once
// The program folder of the load benchmarks (register_setup, call_setup):
// a domain with accounts made through the same account functions the web
// interface uses, and "pbx.xml" with the SIP UDP port on loopback and every
// other listener closed. Each step prints why it failed.
#include <string>

// Makes the folder and enters it.
bool enter_bench_folder(const std::string& folder);
// Brings the settings and tables up and makes the domain with extensions
// first..last (password "pw<number>"); the domain's row, 0 on failure.
int make_bench_domain(const std::string& domain_name, int first, int last);
// Adds the static trunk "carrier" of the domain whose calls come from the
// address ("ip:port"), so the load needs no digest per call.
// ctrl_run_mutex held.
void add_bench_trunk(int domain, const std::string& address);
// Writes "pbx.xml": SIP over UDP on 127.0.0.1:port, the other listeners
// closed unless the extra elements open them, black-listing out of reach
// (all load comes from one known address), the extra elements, and the key
// the password cells were written with.
void write_bench_settings(int port, const std::string& extra_elements);
// "<name>value</name>".
std::string settings_element(const char* name, const std::string& value);
