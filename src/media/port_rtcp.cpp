// RTCP of a call port. See port_rtcp.h for the threads, the lock and the
// rule by which received RTCP is accepted.
#include "media/port_rtcp.h"

#include "core/byte_order.h"
#include "core/hooks.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/packet_capture.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "media/security/srtp.h"
#include "system/profiler.h"
#include "system/threads.h"

namespace {

constexpr int rtcp_sr = 200;
constexpr int rtcp_sdes = 202;
constexpr int rtcp_bye = 203;
constexpr int rtcp_xr = 207;
constexpr int report_interval_ms = 5000;
// The first report after media begins.
constexpr int first_report_ms = 100;
// NTP counts from 1900: Unix seconds + 2208988800, which is Unix seconds -
// 2085978496 modulo 2^32.
constexpr uint64_t ntp_epoch_offset = 2208988800u;

uint64_t wall_clock_default()
{
    return time_ms::now().value;
}

rtcp_wall_clock_fn wall_clock = wall_clock_default;

void put8(str& out, uint32_t v)
{
    out.append_char(char(uint8_t(v)));
}

uint32_t get16(const str& s, int at)
{
    return uint32_t(s.at(at)) << 8 | s.at(at + 1);
}

uint32_t get32(const str& s, int at)
{
    return uint32_t(s.at(at)) << 24 | uint32_t(s.at(at + 1)) << 16 | uint32_t(s.at(at + 2)) << 8 | s.at(at + 3);
}

// An SDES item: its type, a length byte and at most 255 bytes of text.
void put_sdes_item(str& out, int type, const str& text)
{
    const str value = text.left(255);
    put8(out, uint32_t(type));
    put8(out, uint32_t(value.length()));
    out.append(value);
}

void pad_to_word(str& out)
{
    while (out.length() % 4 != 0)
        out.append_char(0);
}

// The receive context is keyed by the receive path when the first RTP
// packet arrives; a peer whose RTCP comes first gets it keyed here, with
// the tag length of the send direction (both directions use one suite).
void key_receive_context(call_port& port)
{
    if (port.srtp_in.enabled)
        return;
    const int tag_length = port.crypto_suite.is_empty() ? -1 : srtp_suite_tag_length(port.crypto_suite);
    port.srtp_in.tag_length = tag_length >= 0 ? tag_length : 10;
    port.srtp_in.set_key(port.srtp_receive_key.left(16), port.srtp_receive_key.substr(16, 14), str('\0', 4));
    port.applied_receive_key = port.srtp_receive_key;
}

void capture(call_port& port, const str& packet, const ip_address& source, time_ns time)
{
    if (port.capture_level > 0)
        pcap_add_rtp(port, packet, source, port.local_rtcp_address, time);
}

// Brings the A.3 counts up to date with the port's receive state; a new
// followed stream (or one the receive path did not count) starts afresh
// from here.
void update_reception(call_port& port)
{
    rtcp_reception& r = port.reception;
    if (r.ssrc != port.remote_ssrc) {
        r.clear();
        r.ssrc = port.remote_ssrc;
        r.base_seq = port.receive_seq + 1;
        r.max_seq = port.receive_seq;
        r.seen_received = port.packets_received;
        return;
    }
    if (port.packets_received > r.seen_received)
        r.received += port.packets_received - r.seen_received;
    r.seen_received = port.packets_received;
    if (port.receive_seq > r.max_seq)
        r.max_seq = port.receive_seq;
}

// The XR blocks of the followed stream (RFC 3611): receiver reference time
// and DLRR go to the statistics, the VoIP metrics block is kept whole.
void process_rtcp_xr(call_port& port, const str& xr, time_ns time, uint64_t now_ms)
{
    int offset = 8;
    while (offset + 4 <= xr.length()) {
        const int type = xr.at(offset);
        const int length = int(get16(xr, offset + 2) + 1) * 4;
        const str block = xr.substr(offset, length);
        switch (type) {
        case 4:
            port.stream_stats.on_rrt(block, time.value);
            break;
        case 5:
            port.stream_stats.on_dlrr(block, port.ssrc, int64_t(now_ms));
            break;
        case 7:
            port.remote_voip_metrics = block;
            break;
        default:
            // Loss, duplicate and receipt-time blocks of the peer and
            // unknown types carry nothing the port uses.
            PBX_LOG_DOMAIN(fac_media, 9, port.log_domain, "Port %d: Skipping XR block type %d",
                           format_arg_int(port.index), format_arg_int(type));
            break;
        }
        offset += length;
    }
}

}  // namespace

// The user part (user or number) and the host of the local party's URI:
// "user@host" with both, the host alone, or "PBX" without a host.
const str& rtcp_cname(call_port& port)
{
    if (!port.cname_owed)
        return port.cname;
    port.cname_owed = false;
    if (!port.cname.is_empty())
        return port.cname;
    const sip_uri& uri = port.local_party.get_uri();
    const str user = uri.get_user_or_number();
    const str host = uri.get_host();
    if (!user.is_empty() && !host.is_empty()) {
        // user@host, built in one block without a format pass.
        str cname;
        cname.reserve(user.length() + 1 + host.length());
        cname.append(user);
        cname.append_char('@');
        cname.append(host);
        port.cname = std::move(cname);
    } else if (!host.is_empty())
        port.cname = host;
    else
        port.cname = str("PBX");
    return port.cname;
}

void set_rtcp_wall_clock(rtcp_wall_clock_fn source)
{
    wall_clock = source ? source : wall_clock_default;
}

uint32_t rtcp_ntp_seconds(uint64_t unix_ms)
{
    return uint32_t(unix_ms / 1000 + ntp_epoch_offset);
}

uint32_t rtcp_ntp_fraction(uint64_t unix_ms)
{
    return uint32_t(unix_ms % 1000 * 4294967u);
}

str get_rtcp_packet(const str& packet)
{
    if (packet.is_empty())
        return str();
    str out = packet;
    const int rest = packet.length() % 4;
    if (rest != 0) {
        const int k = 4 - rest;
        for (int i = 0; i < k - 1; i++)
            out.append_char(0);
        out.append_char(char(k));
        out.set_at(0, uint8_t(out.at(0) | 0x20));
    }
    if (out.length() < 4)
        return out;
    const uint32_t words = uint32_t(out.length() / 4 - 1);
    out.set_at(2, uint8_t(words >> 8));
    out.set_at(3, uint8_t(words));
    return out;
}

void rtcp_count_received(call_port& port)
{
    rtcp_reception& r = port.reception;
    if (r.ssrc != port.remote_ssrc) {
        r.clear();
        r.ssrc = port.remote_ssrc;
        r.base_seq = port.receive_seq;
        r.max_seq = port.receive_seq;
    }
    r.received++;
    r.seen_received = port.packets_received;
    if (port.receive_seq > r.max_seq)
        r.max_seq = port.receive_seq;
}

void on_rtcp(call_port& port, const str& packet, const ip_address& source, time_ns time)
{
    srv_run_mutex.must_own("on_rtcp", 0);
    static int probe = register_probe_id("on_rtcp");
    profiler_scope scope(&probe);
    if (packet.is_empty())
        return;
    if (!port.rtcp_source.is_empty() && source != port.rtcp_source) {
        capture(port, packet, source, time);
        return;
    }
    str plain = packet;
    if (!port.srtp_receive_key.is_empty()) {
        key_receive_context(port);
        switch (unprotect_rtcp(port.srtp_in, plain)) {
        case srtp_ok:
            break;
        case srtp_bad_tag:
        case srtp_too_short:
            capture(port, packet, source, time);
            PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Discard SRTCP packet from %s with wrong MAC",
                           format_arg_int(port.index), format_arg_str(source.to_string()));
            return;
        case srtp_replayed:
            capture(port, packet, source, time);
            PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Discard replayed SRTCP packet from %s",
                           format_arg_int(port.index), format_arg_str(source.to_string()));
            return;
        default:
            PBX_LOG(fac_media, 3, "Port %d: Unexpected SRTCP result", format_arg_int(port.index));
            return;
        }
    }
    // Every compound packet starts with the sender's SSRC: only the stream
    // the receive path follows may latch or refresh the port.
    if (port.remote_ssrc.length() != 4 || plain.length() < 8 || plain.substr(4, 4) != port.remote_ssrc) {
        capture(port, plain, source, time);
        return;
    }
    if (port.local_rtp_address.is_empty())
        update_local_addresses(port, source.ip);
    capture(port, plain, source, time);
    port.last_rtp_time = time;
    port.last_rtcp_time = time;
    port.rtcp_source = source;
    if (port.symmetric_rtp)
        port.rtcp_destination = source;

    const uint64_t now_ms = wall_clock();
    for (int p = 0; p < plain.length() - 4;) {
        const int length = int(get16(plain, p + 2) + 1) * 4;
        const str sub = plain.substr(p, length);
        p += length;
        const int type = sub.at(1);
        const bool ours = sub.length() >= 8 && sub.substr(4, 4) == port.remote_ssrc;
        switch (type) {
        case rtcp_sr:
            if (ours)
                process_rtcp_sr(port, sub, now_ms);
            break;
        case rtcp_xr:
            if (ours)
                process_rtcp_xr(port, sub, time, now_ms);
            break;
        default:
            // Receiver reports, SDES, BYE and APP carry nothing the port
            // keeps; the time-outs follow RTP, not an RTCP BYE.
            break;
        }
    }
}

void process_rtcp_sr(call_port& port, const str& sr, uint64_t now_ms)
{
    if (sr.length() < 28) {
        PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Ignoring RTCP SR of %d bytes",
                       format_arg_int(port.index), format_arg_int(sr.length()));
        return;
    }
    port.last_sr_time = time_ms(now_ms);
    const uint32_t ntp_seconds = get32(sr, 8);
    const uint32_t ntp_fraction = get32(sr, 12);
    const uint32_t timestamp = get32(sr, 16);
    const uint32_t packets = get32(sr, 20);
    const uint32_t octets = get32(sr, 24);
    port.last_sr_stamp = sr.substr(10, 4);
    PBX_LOG_DOMAIN(fac_media, 9, port.log_domain, "Port %d: RTCP SR time=%d:%d timestamp=%d packets=%d octets=%d",
                   format_arg_int(port.index), format_arg_uint(ntp_seconds), format_arg_uint(ntp_fraction),
                   format_arg_uint(timestamp), format_arg_int(int32_t(packets)), format_arg_int(int32_t(octets)));
    const uint32_t now_short = rtcp_ntp_seconds(now_ms) << 16 | rtcp_ntp_fraction(now_ms) >> 16;
    for (int at = 28; at + 24 <= sr.length(); at += 24) {
        if (sr.substr(at, 4) != port.ssrc)
            continue;
        port.remote_jitter = int32_t(get32(sr, at + 12));
        // The quality report prints it in ms (8 timestamp units each).
        port.peer_reported_jitter = port.remote_jitter / 8;
        const uint32_t lsr = get32(sr, at + 16);
        const uint32_t dlsr = get32(sr, at + 20);
        // LSR 0: the peer has no report of ours yet, so there is no round
        // trip to measure (RFC 3550 section 6.4.1).
        if (lsr == 0)
            continue;
        const int32_t round_trip = int32_t(now_short - lsr - dlsr);
        port.stream_stats.add_rtt_sample(round_trip);
        if (round_trip >= 0 && round_trip <= 0x9FFFF)
            port.round_trip = round_trip;
    }
}

void send_rtcp_sr(call_port& port)
{
    srv_run_mutex.must_own("send_rtcp_sr", 0);
    static int probe = register_probe_id("send_rtcp_sr");
    profiler_scope scope(&probe);
    if (!port.t38_destination.is_empty() || !port.passthrough_streams.empty())
        return;
    if (port.ssrc.length() != 4 || port.remote_ssrc.length() != 4)
        return;
    const uint64_t now_ms = wall_clock();

    str sr;
    put8(sr, 0x81);
    put8(sr, rtcp_sr);
    append_be16(sr, 0);
    sr.append(port.ssrc);
    append_be32(sr, rtcp_ntp_seconds(now_ms));
    append_be32(sr, rtcp_ntp_fraction(now_ms));
    append_be32(sr, port.rtp_timestamp);
    append_be32(sr, uint32_t(port.packets_sent));
    append_be32(sr, port.octets_sent);
    // The report block: receive loss as RFC 3550 appendix A.3 counts it.
    update_reception(port);
    rtcp_reception& r = port.reception;
    const int64_t expected = int64_t(r.max_seq) - r.base_seq + 1;
    const int64_t lost = expected - r.received;
    const int64_t expected_interval = expected - r.expected_prior;
    const int64_t received_interval = int64_t(r.received) - r.received_prior;
    const int64_t lost_interval = expected_interval - received_interval;
    r.expected_prior = int32_t(expected);
    r.received_prior = r.received;
    int64_t fraction = 0;
    if (expected_interval > 0 && lost_interval > 0)
        fraction = lost_interval * 256 / expected_interval;
    if (fraction > 255)
        fraction = 255;
    const int64_t cumulative = lost > 0x7FFFFF ? 0x7FFFFF : lost < -0x800000 ? -0x800000 : lost;
    sr.append(port.remote_ssrc);
    put8(sr, uint32_t(fraction));
    put8(sr, uint32_t(cumulative >> 16));
    append_be16(sr, uint32_t(cumulative));
    append_be32(sr, uint32_t(r.max_seq));
    // RFC 3550 wants the jitter in timestamp units: the statistics keep it
    // in 8000 Hz ticks.
    append_be32(sr, uint32_t(port.stream_stats.jitter));
    if (port.last_sr_stamp.length() == 4 && !port.last_sr_time.is_zero()) {
        sr.append(port.last_sr_stamp);
        const uint64_t delay_ms = now_ms > port.last_sr_time.value ? now_ms - port.last_sr_time.value : 0;
        append_be32(sr, uint32_t(delay_ms * 65536 / 1000));
    } else {
        append_be32(sr, 0);
        append_be32(sr, 0);
    }

    str sdes;
    put8(sdes, 0x81);
    put8(sdes, rtcp_sdes);
    append_be16(sdes, 0);
    sdes.append(port.ssrc);
    put_sdes_item(sdes, 1, rtcp_cname(port));
    put_sdes_item(sdes, 6, hooks::user_agent_text());
    put8(sdes, 0);
    pad_to_word(sdes);

    port.stream_stats.build_voip_metrics(port.remote_ssrc, port.send_codec, port.ptime);
    port.stream_stats.build_stat_summary(port.remote_ssrc);
    const str xr = port.stream_stats.build_xr_packet(port.remote_ssrc, port.ssrc, time_ns::now().value);

    str compound = get_rtcp_packet(sr);
    compound.append(get_rtcp_packet(sdes));
    compound.append(get_rtcp_packet(xr));
    send_rtcp_packet(port, compound);
    port.local_voip_metrics = port.stream_stats.voip_metrics_block;
}

void send_rtcp_update(int index)
{
    if (index < 0 || index >= call_port_count)
        return;
    srv_run_mutex.must_own("send_rtcp_update", 0);
    static int probe = register_probe_id("send_rtcp_update");
    profiler_scope scope(&probe);
    call_port* port = get_call_port(index);
    if (!port || port->is_free())
        return;
    send_rtcp_sr(*port);
    if (port->keep_alive_sent && !port->last_forward_time.is_zero() &&
        ns_diff(time_ns::now(), port->last_forward_time) >= seconds_to_ns(6) && port->passthrough_streams.empty()) {
        send_comfort_noise(*port);
        port->keep_alive_sent = true;
    }
    port->rtcp_timer.callback(rtp_timer_queue, ms_to_ns(report_interval_ms), callback_argument(send_rtcp_update, index));
}

void owe_rtcp_reports(call_port& port)
{
    port.rtcp_first_due = time_ns::now();
    port.rtcp_first_due += ms_to_ns(first_report_ms);
    arm_owed_rtcp(port);
}

void arm_owed_rtcp(call_port& port)
{
    // send_rtcp_update reports only with the peer's SSRC known and keeps
    // alive only a stream it relayed: before either, its run is empty.
    if (port.rtcp_first_due.is_zero() || (port.remote_ssrc.length() != 4 && !port.keep_alive_sent))
        return;
    time_ns due = port.rtcp_first_due;
    port.rtcp_first_due.reset();
    const time_ns now = time_ns::now();
    if (due < now) {
        const int64_t interval = ms_to_ns(report_interval_ms);
        const int64_t late = now.value - due.value;
        due += (late + interval - 1) / interval * interval;
    }
    port.rtcp_timer.callback_at(rtp_timer_queue, due, callback_argument(send_rtcp_update, port.index));
}

void send_rtcp_bye(call_port& port, const str& reason)
{
    srv_run_mutex.must_own("send_rtcp_bye", 0);
    static int probe = register_probe_id("send_rtcp_bye");
    profiler_scope scope(&probe);
    if (!port.media_started)
        return;
    port.media_started = false;
    port.rtcp_timer.clear();
    port.rtcp_first_due.reset();
    // A source that never sent an RTP or RTCP packet sends no BYE when it
    // leaves (RFC 3550 section 6.3.7): a call that carried no media ends
    // without one.
    if (port.ssrc.length() != 4 || (port.packets_sent == 0 && !port.rtcp_sent))
        return;
    str bye;
    put8(bye, 0x81);
    put8(bye, rtcp_bye);
    append_be16(bye, 0);
    bye.append(port.ssrc);
    const str text = reason.left(255);
    put8(bye, uint32_t(text.length()));
    bye.append(text);
    pad_to_word(bye);
    send_rtcp_packet(port, get_rtcp_packet(bye));
}

void send_rtcp_packet(call_port& port, const str& packet)
{
    if (packet.length() < 8)
        return;
    const ip_address& to = port.rtcp_destination;
    udp_socket* socket = nullptr;
    if (to.ip.length() == 4)
        socket = &port.rtcp_socket_v4;
    else if (to.ip.length() == 16)
        socket = &port.rtcp_socket_v6;
    const bool sendable = socket != nullptr && socket->is_open();
    str wire = packet;
    if (!port.srtp_send_key.is_empty()) {
        // The index counts every packet made, sent or not; only a packet
        // that goes out is protected, so a port with nowhere to send (a
        // leg still ringing) keys no context for it.
        const uint32_t index = uint32_t(port.srtcp_index) & 0x7FFFFFFFu;
        port.srtcp_index = int32_t((index + 1) & 0x7FFFFFFFu);
        if (!sendable)
            return;
        key_send_context(port);
        wire = protect_rtcp(port.srtp_out, packet, index);
    }
    if (!sendable)
        return;
    if (socket->get_destination() != to)
        socket->set_destination(to);
    socket->send(wire);
    port.rtcp_sent = true;
    if (port.capture_level > 0 && !port.local_rtcp_address.is_empty())
        pcap_add_rtp(port, packet, port.local_rtcp_address, to, time_ns::now());
}

