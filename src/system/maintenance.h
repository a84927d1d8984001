#pragma once
// Maintenance and monitoring jobs started by the control main loop, and the
// services it hands datagrams to.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "net/ip_address.h"

class udp_socket;

// Arms the performance probe (profiling while the RTP load is high).
void start_performance_probe();
// An SNMP version 1 request from source, answered through the socket.
void snmp_handle_packet(udp_socket& socket, const str& data, const ip_address& source);
// One syslog message received from source.
void receive_syslog_message(const ip_address& source, const str& data);

// A traffic counter of the statistics.
class statistics_counter {
public:
    // The caller holds ctrl_run_mutex.
    void add(int64_t amount, time_ns when);
    int64_t total() const { return sum; }

private:
    int64_t sum = 0;
};

// The traffic counters of the control main loop.
extern statistics_counter stat_sip_all;
extern statistics_counter stat_sip_udp;
extern statistics_counter stat_tcp_syn;
extern statistics_counter stat_tftp;
extern statistics_counter stat_snmp;
extern statistics_counter stat_ntp;
// The connection server's counters: HTTP requests and WebSocket chunks,
// SIP stream chunks, LDAP, CSTA and FTP chunks.
extern statistics_counter stat_http_all;
extern statistics_counter stat_http_tls;
extern statistics_counter stat_http_tcp;
extern statistics_counter stat_sip_tls;
extern statistics_counter stat_sip_tcp;
extern statistics_counter stat_ldap;
extern statistics_counter stat_csta;
extern statistics_counter stat_ftp;
