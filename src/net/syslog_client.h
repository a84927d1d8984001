#pragma once
// The syslog sender: copies each line of the global log to a remote
// collector over UDP in the BSD line form of RFC 3164, facility local0.
//
// One process-wide object. open() runs in the control thread (start-up and
// each change of the setting "syslog_server_ip"); send() runs only in the
// log writer thread. The two are serialised by the sender's own lock, which
// a send holds only for one non-blocking sendto, so no thread ever waits for
// the network; the log lock is never taken while holding it.
#include <atomic>
#include <mutex>

#include "core/str.h"
#include "net/udp_socket.h"

struct tm;

class syslog_client {
public:
    // An empty destination disables the sender (an open socket stays open).
    // Otherwise "address" or "address:port" (IPv6 in square brackets),
    // port 514 when none is given. A host that is not an address literal is
    // refused with a log line and leaves the sender disabled: no name is
    // looked up, and nothing is sent to 0.0.0.0.
    void open(const str& destination);
    // Sends one line when enabled; a line longer than 1024 bytes is cut to
    // 1024. Failures are neither retried nor reported.
    void send(int level, const str& text, const str& extra, const struct tm& local);
    bool is_enabled() const { return enabled.load(std::memory_order_relaxed); }
    str hostname();
    // The local port the socket is bound to (tests).
    int local_port();

private:
    std::atomic<bool> enabled{false};
    std::mutex guard;   // serialises open and send
    udp_socket socket;
    str host_name;
};

syslog_client& global_syslog_client();

// A copy of the host name put into every line.
str syslog_hostname();
// The machine's host name, read now ("unknown-pbx" when it cannot be read).
str read_host_name();

// "<prio>Mmm dd hh:mm:ss host text extra": the datagram for one log line.
str syslog_format_line(int level, const str& host, const str& text, const str& extra, const struct tm& local);

// Opens the process-wide sender on the destination (syslog_client::open).
void set_syslog_server(const str& destination);
// The remote log's listeners (core/hooks.h): whether the sender is enabled,
// and one line sent.
bool syslog_enabled();
void syslog_send_line(int level, const str& text, const str& extra, const struct tm& local);
