// Binding the RTP and RTCP sockets of a call port, late: when its first SDP
// is about to leave, so that the port announced is one really bound.
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "net/network_flags.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

constexpr uint32_t fallback_begin = 49152;
constexpr uint32_t fallback_end = 57344;
constexpr int bind_attempts = 10;

// Process-wide bind addresses, re-read from the settings at every binding.
// Server half, srv_run_mutex held.
str bind_address_v4;
str bind_address_v6;

void read_bind_addresses()
{
    const str v4 = srv_read_registry(setting::port_bind4);
    if (!v4.is_empty())
        bind_address_v4 = parse_ip(v4);
    if (bind_address_v4.length() != 4)
        bind_address_v4 = ipv4_any;
    const str v6 = srv_read_registry(setting::port_bind6);
    if (!v6.is_empty())
        bind_address_v6 = parse_ip(v6);
    if (bind_address_v6.length() != 16)
        bind_address_v6 = ipv6_any;
}

bool open_pair(udp_socket& rtp, udp_socket& rtcp, uint32_t p, const str& address)
{
    return rtp.open(int(p), address, false) && rtcp.open(int(p + 1), address, false);
}

// The draw's knowledge of the pairs, by port / 2: those a call port of ours
// holds, and those another program held at our last try. The draw skips
// both, so that with many calls up a try does not end in EADDRINUSE, two
// system calls for nothing, against a pair whose state is known. Refused
// pairs are forgotten a minute after the first of them, since the other
// program may have let go. Server half, srv_run_mutex held.
constexpr uint32_t pair_count = 32768;
constexpr int64_t refused_memory_ns = int64_t(60) * 1000000000;
constexpr int unheld_draws = 16;
std::vector<bool> held_pairs;
std::vector<bool> refused_pairs;
time_ns refused_since;

void mark_pair(std::vector<bool>& pairs, uint32_t p, bool on)
{
    if (pairs.empty())
        pairs.assign(pair_count, false);
    if (p / 2 < pair_count)
        pairs[p / 2] = on;
}

bool is_marked(const std::vector<bool>& pairs, uint32_t p)
{
    return !pairs.empty() && p / 2 < pair_count && pairs[p / 2];
}

// A random even port of the range whose pair is neither ours nor refused;
// after a few draws that all met such pairs (a range nearly full), a plain
// draw, whose bind then decides.
uint32_t draw_free_pair(uint32_t begin, uint32_t end)
{
    const time_ns now = time_ns::now();
    if (!refused_since.is_zero() && now.value - refused_since.value > refused_memory_ns) {
        refused_pairs.assign(pair_count, false);
        refused_since = time_ns();
    }
    uint32_t p = 0;
    for (int i = 0; i < unheld_draws; i++) {
        p = random_rtp_port(begin, end);
        if (!is_marked(held_pairs, p) && !is_marked(refused_pairs, p))
            return p;
    }
    return p;
}

}  // namespace

void release_rtp_pair(uint32_t rtp_port)
{
    if (rtp_port != 0)
        mark_pair(held_pairs, rtp_port, false);
}

uint32_t random_rtp_port(uint32_t begin, uint32_t end)
{
    if (begin == 0)
        begin = uint32_t(srv_read_registry(setting::port_begin).to_int());
    if (end == 0)
        end = uint32_t(srv_read_registry(setting::port_end).to_int());
    if (begin == 0)
        begin = fallback_begin;
    if (end == 0)
        end = fallback_end;
    if (begin >= end) {
        begin = fallback_begin;
        end = fallback_end;
    }
    return (begin + random_below(end - begin)) & ~1u;
}

uint32_t allocate_ports(call_port& port)
{
    srv_run_mutex.must_own("allocate_ports", 0);
    if (port.rtp_port != 0)
        return port.rtp_port;
    read_bind_addresses();
    for (int attempt = 0; attempt < bind_attempts; attempt++) {
        const uint32_t p = draw_free_pair(port.rtp_port_begin, port.rtp_port_end);
        // A failed try leaves its sockets open until the next try reopens
        // them or the final clean-up closes them.
        if ((network_use_ipv4 && !open_pair(port.rtp_socket_v4, port.rtcp_socket_v4, p, bind_address_v4)) ||
            (network_use_ipv6 && !open_pair(port.rtp_socket_v6, port.rtcp_socket_v6, p, bind_address_v6))) {
            if (refused_since.is_zero())
                refused_since = time_ns::now();
            mark_pair(refused_pairs, p, true);
            continue;
        }
        mark_pair(held_pairs, p, true);
        mark_pair(refused_pairs, p, false);
        if (network_use_ipv4) {
            port.rtp_socket_v4.set_tos(port.tos);
            port.rtcp_socket_v4.set_tos(port.tos);
        }
        if (network_use_ipv6) {
            port.rtp_socket_v6.set_tos(port.tos);
            port.rtcp_socket_v6.set_tos(port.tos);
        }
        PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Allocated ports %d and %d", format_arg_int(port.index),
                       format_arg_int(int(p)), format_arg_int(int(p + 1)));
        port.rtp_port = p;
        media_sockets_changed();
        return p;
    }
    port.rtp_socket_v4.close();
    port.rtp_socket_v6.close();
    port.rtcp_socket_v4.close();
    port.rtcp_socket_v6.close();
    PBX_LOG_DOMAIN(fac_media, 1, port.log_domain, "Port %d: Could not allocate sockets!", format_arg_int(port.index));
    return 0;
}

uint32_t allocate_ports(int index)
{
    call_port* port = get_call_port(index);
    return port ? allocate_ports(*port) : 0;
}
