// Links between ports, network destinations, conference membership and the
// multicast sockets. Everything here runs under srv_run_mutex (see the
// header); the conference table (media/conference_mixer.cpp) and the
// multicast lists are process-wide and guarded by it too.
#include "media/rtp_destinations.h"

#include <map>

#include "core/hooks.h"
#include "core/log.h"
#include "core/random.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/conference_mixer.h"
#include "media/port_media.h"
#include "media/rtp_send.h"
#include "net/interfaces.h"
#include "net/network_flags.h"
#include "system/srv_registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

std::vector<udp_socket> multicast_sockets_v4;
std::vector<udp_socket> multicast_sockets_v6;
int64_t multicast_setups = 0;

namespace {

bool in_port_range(int n)
{
    return n >= 0 && n < call_port_count;
}

// The slot of (source, kind): slot 0 is looked at before slot 1.
relay_slot* find_slot(call_port& port, int source, int kind)
{
    for (relay_slot& slot : port.relay) {
        if (slot.source == source && slot.kind == kind)
            return &slot;
    }
    return nullptr;
}

bool is_usable(const ip_address& address)
{
    if (address.ip.is_empty() || address.port == 0)
        return false;
    if (address.ip.length() == 4 && address.ip == str("\0\0\0\0", 4))
        return false;
    return true;
}

void link(call_port& port, int other, int kind)
{
    if (call_port* q = get_call_port(other))
        take_relay_slot(*q, port.index, kind);
}

void unlink(call_port& port, int other, int kind)
{
    if (call_port* q = get_call_port(other))
        release_relay_slot(*q, port.index, kind);
}

uint32_t rand31()
{
    return random_u32() & 0x7fffffffu;
}

}  // namespace

void add_audio(call_port& port, int source, int kind, int codec, const str& frame)
{
    relay_slot* slot = find_slot(port, source, kind);
    if (!slot || relay_frame_count(*slot) >= relay_ring_size - 1)
        return;
    const int w = slot->write;
    slot->frames[w] = frame;
    slot->codecs[w] = codec;
    slot->timestamps[w] = slot->timestamps[(w + relay_ring_size - 1) & (relay_ring_size - 1)] + 80;
    slot->write = (w + 1) & (relay_ring_size - 1);
}

void add_audio(call_port& port, int source, int kind, int codec, uint32_t timestamp, const str& frame)
{
    relay_slot* slot = find_slot(port, source, kind);
    if (!slot || relay_frame_count(*slot) >= relay_ring_size - 1)
        return;
    const int mask = relay_ring_size - 1;
    int hole = slot->write;
    int queued = relay_frame_count(*slot);
    // Later or equal frames move up one place; late frames are sorted in.
    while (queued > 0) {
        const int prev = (hole + mask) & mask;
        if (int32_t(slot->timestamps[prev] - timestamp) < 0)
            break;
        slot->frames[hole] = slot->frames[prev];
        slot->codecs[hole] = slot->codecs[prev];
        slot->timestamps[hole] = slot->timestamps[prev];
        hole = prev;
        queued--;
    }
    slot->frames[hole] = frame;
    slot->codecs[hole] = codec;
    slot->timestamps[hole] = timestamp;
    slot->write = (slot->write + 1) & mask;
}

void send_to_listeners(call_port& port, const str& frame)
{
    for (int32_t l : port.listeners) {
        if (call_port* q = get_call_port(l))
            add_audio(*q, port.index, 1, codec_internal, frame);
    }
}

void add_rtp_dest(call_port& port, int other)
{
    if (!in_port_range(other) || port.rtp_dest.count(other))
        return;
    link(port, other, 0);
    port.rtp_dest.insert(other);
}

void remove_rtp_dest(call_port& port, int other)
{
    if (!in_port_range(other) || !port.rtp_dest.count(other))
        return;
    unlink(port, other, 0);
    port.rtp_dest.erase(other);
}

void set_rtp_dest(call_port& port, const std::set<int32_t>& ports)
{
    srv_run_mutex.must_own("set_rtp_dest", 0);
    for (int32_t n : ports) {
        if (!in_port_range(n)) {
            PBX_LOG_DOMAIN(fac_general, 1, port.log_domain, "Attempt to send to port %d failed", format_arg_int(n));
            return;
        }
    }
    for (int32_t old : port.rtp_dest) {
        if (!ports.count(old))
            unlink(port, old, 0);
    }
    for (int32_t n : ports) {
        if (!port.rtp_dest.count(n))
            link(port, n, 0);
    }
    port.rtp_dest = ports;
}

void add_listener(call_port& port, int listener)
{
    if (!in_port_range(listener) || port.listeners.count(listener))
        return;
    link(port, listener, 1);
    port.listeners.insert(listener);
    // A port with listeners mixes its audio, so it cannot pass through.
    determine_pt_mode(port);
}

void remove_listener(call_port& port, int listener)
{
    if (!in_port_range(listener) || !port.listeners.count(listener))
        return;
    unlink(port, listener, 1);
    port.listeners.erase(listener);
    determine_pt_mode(port);
}

void set_conference(call_port& port, unsigned conference)
{
    if (conference == port.conference)
        return;
    if (port.conference != 0) {
        if (conference_mixer* mixer = find_conference(port.conference)) {
            mixer->remove_member(port.index);
            if (mixer->members.empty())
                remove_conference(port.conference);
        }
    }
    port.conference = conference;
    if (conference != 0)
        take_conference(conference, port.log_domain).add_member(port.index);
    int seconds = srv_registry_cell(int(setting::timeout_conference)).to_int();
    if (seconds < 10)
        seconds = 10;
    set_rtp_timeout(port, seconds);
}

bool update_rtp_destination(call_port& port)
{
    const ip_address* chosen = nullptr;
    if (port.symmetric_rtp && is_usable(port.learned_source))
        chosen = &port.learned_source;
    else if (is_usable(port.sdp_destination))
        chosen = &port.sdp_destination;
    if (!chosen)
        return false;
    if (*chosen == port.rtp_destination)
        return true;
    const ip_address destination = *chosen;
    const bool first_destination = port.rtp_destination.is_empty();
    media_port_sockets_changed(port.index);
    if (port.multicast_dest) {
        port.send_v4 = false;
        port.send_v6 = false;
        port.rtp_socket_v4.close();
        port.rtcp_socket_v4.close();
        port.rtp_socket_v6.close();
        port.rtcp_socket_v6.close();
    } else if (destination.ip.length() == 16) {
        update_local_addresses(port, destination.ip);
        port.send_v4 = false;
        port.send_v6 = true;
        port.rtp_socket_v6.set_destination(destination);
        // The other family's pair stays bound until the port is cleared, so
        // a peer that moves back finds its address still answered.
    } else {
        update_local_addresses(port, destination.ip);
        port.send_v4 = true;
        port.send_v6 = false;
        port.rtp_socket_v4.set_destination(destination);
    }
    port.rtp_destination = destination;
    if (port.send_codec < 0)
        PBX_LOG_DOMAIN(fac_media, 6, port.log_domain, "Port %d: Sending RTP to %s, codec not set yet",
                       format_arg_int(port.index), format_arg_str(destination.to_string()));
    else
        PBX_LOG_DOMAIN(fac_media, 6, port.log_domain, "Port %d: Sending RTP to %s, codec %s",
                       format_arg_int(port.index), format_arg_str(destination.to_string()),
                       format_arg_str(get_codec_name(port.send_codec)));
    port.audio_marker_done = false;
    port.event_marker_done = false;
    // Until now the media clock had nothing to send for the port.
    if (first_destination)
        media_clock_port_ready(port);
    return true;
}

void learn_source(call_port& port, const ip_address& source)
{
    if (source == port.learned_source)
        return;
    port.learned_source = source;
    update_rtp_destination(port);
}

void update_local_addresses(call_port& port, const str& destination_ip)
{
    const str local = get_ip_adr(destination_ip);
    const bool v6 = destination_ip.length() == 16;
    port.local_rtp_address = ip_address(local, v6 ? port.rtp_socket_v6.get_local_port() : port.rtp_socket_v4.get_local_port());
    port.local_rtcp_address =
        ip_address(local, v6 ? port.rtcp_socket_v6.get_local_port() : port.rtcp_socket_v4.get_local_port());
}

void reset_for_ice_restart(call_port& port)
{
    port.srtp_receive_key.clear();
    port.srtp_send_key.clear();
    port.learned_source.clear();
    // Both families: a browser reached over IPv6 is learned again there.
    port.rtp_socket_v4.set_destination(ip_address());
    port.rtp_socket_v6.set_destination(ip_address());
    port.packets_received = 0;
    port.packets_sent = 0;
    port.octets_sent = 0;
    port.dtls_reset = false;
    port.keep_alive_sent = false;
    port.audio_marker_done = false;
    port.event_marker_done = false;
    str ssrc;
    random_fill(ssrc.writable(4), 4);
    port.ssrc = ssrc;
    port.rtp_seq = int32_t(16384 + (rand31() & 0x7fff));
    port.rtp_timestamp = rand31() * 80u;
}

void setup_multicast_ports()
{
    srv_run_mutex.must_own("setup_multicast_ports", 0);
    multicast_setups++;
    multicast_sockets_v4.clear();
    multicast_sockets_v6.clear();
    const str addresses = srv_read_registry(int(setting::mcast_addresses));
    if (addresses.is_empty()) {
        if (network_use_ipv4) {
            multicast_sockets_v4.emplace_back();
            multicast_sockets_v4.back().open(0, ipv4_any, true);
        }
        if (network_use_ipv6) {
            multicast_sockets_v6.emplace_back();
            multicast_sockets_v6.back().open(0, ipv6_any, true);
        }
    } else {
        int i = 0;
        const int n = addresses.length();
        while (i < n) {
            while (i < n && addresses.at(i) == ' ')
                i++;
            const int begin = i;
            while (i < n && addresses.at(i) != ' ')
                i++;
            if (i == begin)
                break;
            const str ip = parse_ip(addresses.substr(begin, i - begin));
            std::vector<udp_socket>& list = ip.length() == 16 ? multicast_sockets_v6 : multicast_sockets_v4;
            list.emplace_back();
            list.back().open(0, ip, true);
        }
    }
    const str ttl_text = srv_read_registry(int(setting::mcast_ttl));
    const int ttl = ttl_text.is_empty() ? 0 : ttl_text.to_int();
    if (ttl > 0) {
        for (udp_socket& s : multicast_sockets_v4)
            s.set_multicast_ttl(ttl);
        for (udp_socket& s : multicast_sockets_v6)
            s.set_multicast_ttl(ttl);
    }
}

void send_multicast(call_port& port, const str& packet)
{
    std::vector<udp_socket>& list = port.rtp_destination.ip.length() == 16 ? multicast_sockets_v6 : multicast_sockets_v4;
    for (udp_socket& s : list) {
        s.set_destination(port.rtp_destination);
        s.send(packet);
    }
}

void relay_info_dtmf(call_port& port, int digit)
{
    // Only when our own peer cannot carry the event as RTP: otherwise the
    // relay already forwards it in the media.
    if (port.remote_payloads.pt_of(codec_telephone_event) >= 0)
        return;
    char signal = 'F';
    if (digit >= '0' && digit <= '9')
        signal = char(digit);
    else if (digit >= 0 && digit <= 9)
        signal = char('0' + digit);
    else if (digit == 10 || digit == '*')
        signal = '*';
    else if (digit == 11 || digit == '#')
        signal = '#';
    else if (digit >= 12 && digit <= 15)
        signal = char('A' + digit - 12);
    const char text[2] = {signal, 0};
    const str body = format("Signal= %s\r\nDuration= 160", format_arg_str(str(text)));
    for (int32_t q : port.rtp_dest) {
        call_port* other = get_call_port(q);
        if (other && !other->is_free() && other->dtmf_info)
            hooks::port_send_info(*other, str("application/dtmf-relay"), body);
    }
}

namespace {

void relay_info_all(call_port& port, const char* content_type, const str& body)
{
    for (int32_t q : port.rtp_dest) {
        call_port* other = get_call_port(q);
        if (other && !other->is_free())
            hooks::port_send_info(*other, str(content_type), body);
    }
}

}  // namespace

void relay_info_aoc(call_port& port, const str& body)
{
    relay_info_all(port, "application/vnd.etsi.aoc+xml", body);
}

void relay_info_text(call_port& port, const str& body)
{
    relay_info_all(port, "text/plain", body);
}
