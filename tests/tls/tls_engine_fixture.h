#pragma once
// Helpers of the TLS engine tests: the test certificates in the store,
// in-memory pairs of connections, loopback sockets and peer processes.
#include <string>
#include <vector>

#include "core/str.h"
#include "tls/tls_connection.h"
#include "support/loopback.h"
#include "support/std_text.h"

// from_std comes from the certificate tests' fixture.
str from_std(const std::string& s);
str hex_to_str(const std::string& hex);
std::string str_to_hex(const str& s);
str engine_file(const char* name);

// Once per process: the built-in certificates, "pbx.example.com" and
// "*.example.org" from server.pem, "other.example.net" from other.pem, and
// the test CA as a trusted "server" and "client" issuer.
void load_engine_certificates();

// A connection with the shipped setting values (TLS 1.0 to 1.2, DTLS 1.0
// and 1.2, no RC4, no key log).
void configure(tls_connection& c);
void configure(tls_connection& c, const char* min, const char* max);

// Moves bytes both ways until neither side has anything to send; false
// when that takes more than a few rounds.
bool pump(tls_connection& client, tls_connection& server);
// The same for datagrams: each side's flight goes out whenever it is ready.
bool dtls_pump(tls_connection& client, tls_connection& server);

// Log lines of facility TLS written while the capture lives.
class tls_log_capture {
public:
    tls_log_capture();
    ~tls_log_capture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;
};

// Loopback TCP and UDP; every call is bounded in time.
int accept_within(int listen_fd, int ms);
int connect_loopback_tcp(int port);
int bind_loopback_udp(int& port);
// The output of a shell command run under "timeout", stderr included.
std::string run_command(const std::string& command);

// A peer process started in the background; its output goes to a file that
// output() reads; the destructor ends it.
class peer_process {
public:
    explicit peer_process(const std::string& command);
    ~peer_process();
    std::string output() const;
    void wait_for_output(const std::string& text, int ms) const;
    void finish(int ms);
    int pid = -1;
    std::string output_file;
};

// Drives a TLS connection over a connected stream socket: writes send(data)
// and feeds received bytes until closed, until the answer holds want, or
// until ms pass. Returns everything the peer sent as plaintext.
std::string drive_stream(tls_connection& c, int fd, const std::string& data, const std::string& want, int ms);
