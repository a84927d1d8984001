#pragma once
// The listener ports that follow the settings.
//
// TCP listeners (web, LDAP, SIP over TCP and TLS, FTP) live in
// listener_list and are reconciled with their settings by http_set_port at
// start-up and again every 120 seconds on the job queue, so that a changed
// port takes effect without a restart. The UDP service sockets (SNMP, TFTP,
// syslog, SIP) are rebuilt by their setters when their setting text has
// changed; with the same text a setter opens only the entries that are not
// open (a port that was taken), and the 120-second run calls the setters of
// the sets built so far, and retries the DHCP monitor socket, so a UDP port
// taken at start opens once it is free. The control main loop polls all of
// them; a run from the job thread that opened or closed any of them wakes
// the loop (app/main_loop.h).
//
// Port setting text: blank-separated entries, each a port ("5060"), an
// address and port ("192.0.2.10:5060") or a bracketed IPv6 address and port
// ("[2001:db8::1]:5061"), all read by read_port_setting. A bare port
// listens on 0.0.0.0 and [::] (by the address families in use). An entry
// that cannot be read (a name, an address without port, a port outside
// 1..65535) is refused with a log line and opens nothing; it never becomes
// the wildcard or a stand-in port.
//
// Locking: everything here belongs to the control half and is touched only
// under ctrl_run_mutex (asserted by the reconcilers and look-ups).
#include <list>
#include <map>
#include <vector>

#include "core/str.h"
#include "core/timer.h"
#include "core/ip_address.h"
#include "net/listen_port.h"
#include "net/udp_socket.h"

// Listener kinds: what the connection server makes of connections accepted
// on a listener.
enum listener_kind : int {
    listener_web = 0,
    listener_ftp = 3,
    listener_ftp_data = 4,
    listener_ldap = 5,
    listener_sip = 7,
};

extern std::list<listen_port> listener_list;
extern std::list<udp_socket> snmp_sockets;
extern std::list<udp_socket> tftp_sockets;
extern std::list<udp_socket> syslog_sockets;
// Keyed by the position of the entry in the expanded ip_sip_udp_port; a
// socket that did not open leaves a gap. The key names the socket in the
// connection identifier "udp:%d".
extern std::map<int, udp_socket> sip_udp_sockets;
// Runs http_set_port again; never destroyed, so that no exit order can
// disarm it from a queue that is already gone.
extern timeout& http_port_timer;

// Reconciles every TCP listener with its setting, retries the UDP sets
// that are built, then re-arms itself 120 seconds later on the job queue.
void http_set_port();
// Reconciles the listeners of one kind and secure flag with a setting text:
// unwanted ones are removed ("Removing TCP port %d"), missing ones opened
// ("Could not open TCP port %d" when that fails).
void http_set_port2(const str& text, bool secure, int kind);
void set_snmp_port();
void set_tftp_port();
void set_syslog_port();
void set_sip_udp_ports();

// The one reader of port settings. An entry is a port ("5060"), an IPv4
// address and port ("192.0.2.10:5060") or a bracketed IPv6 address and
// port ("[2001:db8::1]:5061"); the port is decimal 1..65535. false when the
// entry is none of these; every_address is set for a bare port.
bool read_port_entry(const str& entry, ip_address& out, bool& every_address);
// Every entry of a blank-separated setting text: a bare port as 0.0.0.0
// and [::] (by the families in use), an address entry as written. An entry
// that cannot be read is logged (under name) and left out.
std::vector<ip_address> read_port_setting(const str& text, const char* name);
// "address/port" texts of a setting, read by read_port_setting: "host/port"
// for an entry with an address, "0.0.0.0/port" and "[::]/port" for a bare
// port.
std::vector<str> expand_port_list(const str& text);
// The address and port of an expanded entry. False, with a log line, when
// the port is not 1..65535 (nothing opens for it) or the address is not an
// address literal.
bool parse_listener_entry(const str& text, bool secure, ip_address& out);

int http_port_number();
int https_port_number();
// The host part of the system's own web address toward a destination.
str http_identity(const str& destination, bool secure);
// Starts the tunnel client from the setting tunnel_server.
void start_tunnel_client();
