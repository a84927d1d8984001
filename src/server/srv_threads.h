#pragma once
// The bodies of the server half's three threads. Each holds srv_run_mutex
// while it works and never returns.
//
// Placeholder until the server half exists (SEAMS.md): the SIP timer and
// RTP threads serve their timer queues under srv_run_mutex; the SIP thread
// waits.
#include "net/udp_socket.h"

// The server half's DNS client sockets, opened by the SIP thread before it
// runs run_nastel_sip (IPv4 and IPv6, as the network flags allow).
extern udp_socket dns_client_socket4;
extern udp_socket dns_client_socket6;

[[noreturn]] void run_nastel_rtp();
[[noreturn]] void run_nastel_sip();
[[noreturn]] void run_nastel_sip_timer();
