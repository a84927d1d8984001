// Placeholder (SEAMS.md): no probe, SNMP requests
// and syslog messages dropped; counters only sum up.
#include "system/maintenance.h"

#include "system/threads.h"

statistics_counter stat_sip_all;
statistics_counter stat_sip_udp;
statistics_counter stat_tcp_syn;
statistics_counter stat_tftp;
statistics_counter stat_snmp;
statistics_counter stat_ntp;
statistics_counter stat_http_all;
statistics_counter stat_http_tls;
statistics_counter stat_http_tcp;
statistics_counter stat_sip_tls;
statistics_counter stat_sip_tcp;
statistics_counter stat_ldap;
statistics_counter stat_csta;
statistics_counter stat_ftp;

void start_performance_probe()
{
}

void snmp_handle_packet(udp_socket& socket, const str& data, const ip_address& source)
{
    (void)socket;
    (void)data;
    (void)source;
}

void receive_syslog_message(const ip_address& source, const str& data)
{
    (void)source;
    (void)data;
}

void statistics_counter::add(int64_t amount, time_ns when)
{
    (void)when;
    ctrl_run_mutex.must_own("add", 1);
    sum += amount;
}
