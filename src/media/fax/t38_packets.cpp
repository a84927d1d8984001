// T.38 packets of the fax session (fax.h, t38_packets.h): IFP packets in
// UDPTL datagrams with redundancy, the V.21 pace of the control frames,
// and the receive path that orders the packets and hands HDLC and page
// data to the T.30 procedure.
//
// The IFP octets as written and read here: octet 0 holds "data field
// follows" (0x80), "data" rather than an indicator (0x40) and the
// indicator or modulation times two; a data packet then has a field count
// and its fields, each a type octet (0x80: data follows, type in bits 6 to
// 4) and, with data, a 16-bit length - 1 and the octets.
#include "media/fax/t38_packets.h"

#include "core/format.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/packet_capture.h"
#include "net/interfaces.h"

namespace {

constexpr int32_t v21_octet_us = 26666;    // one octet at 300 bit/s
constexpr int32_t frame_end_us = 250000;   // the pause after a frame
constexpr int32_t tick_us = 20000;
constexpr uint32_t max_secondaries = 7;
constexpr uint16_t rtp_guard_sequence = 32511;
// Numbers this close behind the expected one are repeats, never a restart.
constexpr uint16_t repeat_window = 64;

#define FAX_PACKET_LOG(level, ...) PBX_LOG_DOMAIN(fac_media, level, int(port_log_domain()), __VA_ARGS__)

// One octet of a datagram, 0 past its end. Kept out of line: inlined into
// the length checks below, GCC takes the empty string's shared zero byte
// for the array being read and warns of reads that cannot happen.
[[gnu::noinline]] int octet(const str& d, int i)
{
    return d.at(i);
}

}  // namespace

void fax_session::send_udptl(const str& packet)
{
    while (redundancy.size() > redundancy_depth)
        redundancy.erase(redundancy.begin());
    str d;
    d.reserve(4 + packet.length() + 4 * 40);
    d.append_char(char((tx_sequence >> 8) & 0xFF));
    d.append_char(char(tx_sequence & 0xFF));
    d.append(packet);
    d.append_char(0);  // redundancy, with N secondaries
    d.append_char(char(redundancy.size()));
    for (auto it = redundancy.rbegin(); it != redundancy.rend(); ++it)
        d.append(it->second);
    tx_packet = d;
    tx_sequence++;
    redundancy[int32_t(tx_sequence)] = packet;
}

void fax_session::send_indicator(int indicator)
{
    send_udptl(str(char(1), char(indicator * 2)));
}

void fax_session::send_hdlc_field(const str& field)
{
    const str s = str(char(0xC0), char(0x01)) + field;
    send_udptl(str(char(s.length()), 1) + s);
}

void fax_session::send_page_chunk(const str& data, uint8_t type)
{
    str s(char(0xC8), char(0x01), char(type), char(0x00));
    s.append_char(char(data.length() - 1));
    s.append(data);
    send_udptl(str(char(s.length()), 1) + s);
}

void fax_session::send_frames(const std::vector<str>& frames)
{
    schedule_clock = 0;
    preamble_ticks = 0;
    in_preamble = true;
    int32_t t = 0;
    for (size_t f = 0; f < frames.size(); f++) {
        for (int i = 0; i < frames[f].length(); i++) {
            hdlc_schedule[t] = str(char(frames[f].at(i)), 1);
            t += v21_octet_us;
        }
        hdlc_schedule[t] = str(char(0x00), char(f + 1 == frames.size() ? 0x40 : 0x20));
        t += frame_end_us;
    }
}

bool fax_session::run_transmitter()
{
    if (in_preamble) {
        int32_t& k = preamble_ticks;
        if (k == 10) {
            send_preamble_indicator();
            k++;
        } else if (k == 11) {
            tx_packet = str();
            k = 12;
        } else if (k == 61) {
            k = 0;
            in_preamble = false;
        } else {
            k++;
        }
        return false;
    }
    if (hdlc_schedule.empty()) {
        tx_packet = str();
        return true;
    }
    schedule_clock += tick_us;
    const auto first = hdlc_schedule.begin();
    if (first->first > schedule_clock)
        return false;
    const str entry = first->second;
    hdlc_schedule.erase(first);
    if (entry.length() == 1)
        send_hdlc_field(str(char(0x80), char(0x00), char(0x00), char(entry.at(0))));
    else
        send_hdlc_field(entry.substr(1, 1));
    return false;
}

bool fax_session::receive_datagram(const str& d)
{
    if (rx_expected <= rtp_guard_sequence && d.length() > 12 && (d.at(0) & 0xC0) == 0x80)
        return false;
    // Too short for a sequence number, a packet length and the recovery
    // header: no UDPTL datagram.
    if (d.length() < 5) {
        PBX_LOG_DOMAIN(fac_media, 6, int(port_log_domain()), "Port %d: T.38 datagram of %d octets dropped",
                       format_arg_int(port_index), format_arg_int(d.length()));
        return true;
    }
    const uint16_t s = uint16_t((octet(d, 0) << 8) | octet(d, 1));
    if (s > rx_expected)
        PBX_LOG_DOMAIN(fac_media, 7, int(port_log_domain()),
                       "Port %d: Received packet with wrong sequence number (%d != %d)", format_arg_int(port_index),
                       format_arg_int(s), format_arg_int(rx_expected));
    // Past the end of the datagram the octets read 0 and the packets empty.
    const int l = octet(d, 2);
    const uint32_t n = uint32_t(octet(d, 4 + l));
    if (n > max_secondaries) {
        PBX_LOG_DOMAIN(fac_media, 6, int(port_log_domain()), "Port %d: T.38 datagram with %d secondaries dropped",
                       format_arg_int(port_index), format_arg_int(int(n)));
        return true;
    }
    str packets[max_secondaries + 1];
    packets[0] = d.substr(3, l);
    int at = 5 + l;
    for (uint32_t k = 1; k <= n; k++) {
        const int length = octet(d, at);
        packets[k] = d.substr(at + 1, length);
        at += 1 + length;
    }
    resynchronise(uint16_t(s - n), s);
    for (int k = int(n); k >= 0; k--)
        receive_ifp(uint16_t(s - k), packets[k]);
    return true;
}

// Numbers compare as RFC 1982 serial numbers: a datagram up to half the
// number space ahead is later, anything else a late or repeated one. The
// packets between the expected number and the oldest one the datagram
// carries are lost for good, since later datagrams only carry later
// packets: waiting for them would stop the fax. A peer that starts its
// numbering again sends only "late" numbers; once nothing came in
// sequence for a while they are taken as the new start, unless they lie
// just behind the expected one (repeats of the last datagrams).
void fax_session::resynchronise(uint16_t oldest, uint16_t newest)
{
    const uint16_t gap = uint16_t(oldest - rx_expected);
    const bool later = uint16_t(newest - rx_expected) < 0x8000;
    if (later && gap == 0)
        return;
    if (later && gap < 0x8000) {
        FAX_PACKET_LOG(5, "Port %d: T.38 packets %d to %d lost, continuing with %d", format_arg_int(port_index),
                       format_arg_int(rx_expected), format_arg_int(uint16_t(oldest - 1)), format_arg_int(oldest));
    } else if (later) {
        return;  // the datagram reaches back far enough: the gap is filled
    } else {
        // A datagram sent again, or one a little late, is never a new start.
        if (uint16_t(rx_expected - newest) <= repeat_window)
            return;
        const time_ns now = fax_clock();
        if (!rx_accepted.is_zero() && now.value - rx_accepted.value < rx_resync_ns)
            return;
        FAX_PACKET_LOG(5, "Port %d: No T.38 packet in sequence since %d, continuing with %d",
                       format_arg_int(port_index), format_arg_int(rx_expected), format_arg_int(oldest));
    }
    rx_expected = oldest;
    // The frame in progress lost octets: it is dropped up to its end.
    if (!hdlc_buffer.is_empty()) {
        hdlc_buffer = str();
        hdlc_discard = true;
    }
}

void fax_session::receive_ifp(uint16_t q, const str& p)
{
    if (q != rx_expected)
        return;
    rx_expected = uint16_t(rx_expected + 1);
    rx_accepted = fax_clock();
    const uint8_t b = p.at(0);
    switch (b & 0xC0) {
    case 0x00: break;  // an indicator: nothing to do
    case 0xC0: receive_data_fields(p.substr_from(1)); break;
    default:
        PBX_LOG_DOMAIN(fac_media, 6, int(port_log_domain()), "Port %d: Received ITP type %d",
                       format_arg_int(port_index), format_arg_int(b));
        break;
    }
}

void fax_session::receive_data_fields(const str& f)
{
    const int n = f.at(0);
    int at = 1;
    for (int i = 0; i < n; i++) {
        const uint8_t head = f.at(at);
        const int type = (head >> 4) & 0x07;
        str data;
        if (head & 0x80) {
            const int length = ((f.at(at + 1) << 8) | f.at(at + 2)) + 1;
            data = f.substr(at + 3, length);
            at += 3 + length;
        } else {
            at += 1;
        }
        switch (type) {
        case 0: receive_hdlc(data, false); break;
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: receive_hdlc(data, true); break;
        case 6: add_page_data(data); break;
        case 7: page_data_end(data); break;
        default: break;  // three bits: no other value
        }
        // A field count beyond the packet ends here: nothing more to read.
        if (at >= f.length() && i + 1 < n)
            break;
    }
}

void t38_receive(call_port& port, const str& datagram, const ip_address& source, time_ns time)
{
    if (port.is_capturing()) {
        if (port.t38_local.ip.is_empty())
            port.t38_local = ip_address(get_ip_adr(source.ip), port.t38_local.port);
        pcap_add_rtp(port, datagram, source, port.t38_local, time);
    }
    if (!port.fax.receive_datagram(datagram))
        return;
    if (!(source == port.t38_destination)) {
        PBX_LOG_DOMAIN(fac_media, 6, port.log_domain, "Port %d: Receiving T.38 from %s", format_arg_int(port.index),
                       format_arg_ip(source));
        port.t38_destination = source;
        udp_socket& socket = source.ip.length() == 16 ? port.t38_socket_v6 : port.t38_socket_v4;
        socket.set_destination(source);
    }
    port.last_rtp_time = time;
}
