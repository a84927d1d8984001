#pragma once
// Maintenance and monitoring jobs started by the control main loop, and the
// services it hands datagrams to.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "core/ip_address.h"
// The traffic counters (stat_sip_udp ...) that the main loop feeds.
#include "system/statistics_series.h"

class udp_socket;

// Arms the performance probe (profiling while the RTP load is high).
void start_performance_probe();
// An SNMP version 1 request from source, answered through the socket
// (app/snmp_agent.h).
void snmp_handle_packet(udp_socket& socket, const str& data, const ip_address& source);
