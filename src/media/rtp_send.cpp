// The media clock and the packet senders. See rtp_send.h for the threads
// and the lock; the clock's state below is touched only under
// srv_run_mutex.
#include "media/rtp_send.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/hooks.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/packet_capture.h"
#include "media/port_audio_source.h"
#include "media/port_media.h"
#include "media/port_rtcp.h"
#include "media/port_srtp.h"
#include "media/rtp_destinations.h"
#include "media/security/srtp.h"
#include "net/interfaces.h"
#include "system/threads.h"

time_ns media_clock_due;
timeout media_clock_timer;

namespace {

const int64_t tick_ns = ms_to_ns(10);
const int64_t max_lateness_ns = ms_to_ns(40);

time_ns media_clock_default()
{
    return time_ns::now();
}

media_clock_fn clock_source = media_clock_default;

// Whether the clock drives the port: in use, sending, and not forwarded
// outside the clock.
bool on_clock(const call_port* port)
{
    return port && !port->is_free() && port->sending && port->pass_through == 0;
}

// Whether a tick has anything to do for the port: send_rtp sends T.38 while
// a fax runs, and otherwise nothing at all (no prompt frame taken, no
// silence counted, no recording written) until the port knows where its
// media goes. A port that has sent its offer and heard no answer yet only
// waits; ticking for it would wake the RTP thread every 10 ms for nothing.
bool has_clock_work(const call_port* port)
{
    return on_clock(port) && (!port->rtp_destination.is_empty() || !port->fax.is_idle());
}

// The ports that may have clock work, by index: every port that has it is
// listed (it was listed where it gained it: start_sending,
// media_clock_port_ready, leaving pass-through, or a tick that found it),
// and a look that finds a listed port without it (ended, forwarded
// outside the clock, silenced, without a destination) takes it off. So a
// look walks the ports that gained work since the last look rather than
// every call port: with many calls forwarded outside the clock, an answer
// or a hang-up no longer walks them all. A port loses its work in many
// places (a BYE, a new offer, a pass-through decision, its end), none of
// which needs to tell the list.
std::vector<int32_t> clock_ports;
std::vector<bool> clock_listed;   // by index: in clock_ports

void list_clock_port(const call_port& port)
{
    const int32_t index = port.index;
    if (index < 0 || index >= call_port_count)
        return;
    if (clock_listed.size() != size_t(call_port_count))
        clock_listed.resize(size_t(call_port_count));
    if (clock_listed[size_t(index)])
        return;
    clock_listed[size_t(index)] = true;
    clock_ports.push_back(index);
}

// The listed ports without clock work are taken off until the first one
// with it; true when there is one.
bool any_clock_work()
{
    while (!clock_ports.empty()) {
        const int32_t index = clock_ports.back();
        if (has_clock_work(get_call_port(index)))
            return true;
        clock_ports.pop_back();
        clock_listed[size_t(index)] = false;
    }
    return false;
}

void arm_clock(time_ns due)
{
    media_clock_timer.callback_at(rtp_timer_queue, due, callback_argument(next_rtp_batch));
}

// A stopped clock started again: its first tick is one tick from now.
void arm_next_tick()
{
    media_clock_due = clock_source();
    media_clock_due += tick_ns;
    arm_clock(media_clock_due);
}

// Payloads up to this length take the relay's direct send.
constexpr int max_plain_payload = 1500;

// The 12-byte RTP header (RFC 3550 section 5.1) with the given timestamp,
// written to h.
void write_rtp_header(unsigned char* h, const call_port& port, int payload_type_and_marker, uint32_t timestamp)
{
    const uint16_t seq = uint16_t(port.rtp_seq);
    h[0] = 0x80;
    h[1] = uint8_t(payload_type_and_marker);
    h[2] = uint8_t(seq >> 8);
    h[3] = uint8_t(seq);
    h[4] = uint8_t(timestamp >> 24);
    h[5] = uint8_t(timestamp >> 16);
    h[6] = uint8_t(timestamp >> 8);
    h[7] = uint8_t(timestamp);
    for (int i = 0; i < 4; i++)
        h[8 + i] = port.ssrc.at(i);
}

str rtp_header(const call_port& port, int payload_type_and_marker, uint32_t timestamp)
{
    str header;
    write_rtp_header(header.writable(12), port, payload_type_and_marker, timestamp);
    return header;
}

}  // namespace

void key_send_context(call_port& port)
{
    if (port.srtp_send_key.is_empty())
        return;
    // The tag follows the negotiated suite; without one, the 80-bit tag of
    // the default suite.
    apply_srtp_tx_key(port);
}

namespace {

// Header and payload protected with the port's send context, or as they
// are without a send key.
str protect(call_port& port, const str& plain)
{
    if (port.srtp_send_key.is_empty())
        return plain;
    key_send_context(port);
    return protect_rtp(port.srtp_out, plain, uint32_t(port.rtp_seq));
}

// The send time of a capture copy; the clock is read only while the port
// captures.
time_ns capture_time(const call_port& port)
{
    return port.is_capturing() ? time_ns::now() : time_ns();
}

// The plain copy of a packet sent through one of the port's own sockets
// (the capture holds media before SRTP protection).
void capture_sent(call_port& port, const str& plain, time_ns time)
{
    if (port.is_capturing())
        pcap_add_rtp(port, plain, port.local_rtp_address, port.rtp_destination, time);
}

// The packet through every enabled path: the socket of the destination's
// family, or the multicast sockets of a paging leg (never captured).
void send_on_paths(call_port& port, const str& packet, const str& plain, time_ns time)
{
    if (port.send_v4) {
        port.rtp_socket_v4.send(packet);
        capture_sent(port, plain, time);
    }
    if (port.send_v6) {
        port.rtp_socket_v6.send(packet);
        capture_sent(port, plain, time);
    }
    if (port.multicast_dest)
        send_multicast(port, packet);
}

void count_sent(call_port& port, const str& packet, int copies)
{
    port.packets_sent += copies;
    if (packet.length() > 12)
        port.octets_sent += uint32_t(copies * (packet.length() - 12));
}

// The timestamp step of one packet interval: 8 units per ms, 48 for Opus.
uint32_t audio_step(const call_port& port)
{
    return uint32_t(port.ptime) * (port.send_codec == codec_opus ? 48u : 8u);
}

uint32_t event_step(const call_port& port)
{
    return uint32_t(port.ptime) * 8u;
}

bool has_event_frame(const relay_slot& slot)
{
    return relay_frame_count(slot) > 0 && slot.codecs[slot.read] == codec_telephone_event;
}

void send_t38(call_port& port)
{
    if (port.t38_destination.is_empty())
        return;
    const str datagram = fax_next_datagram(port);
    if (datagram.is_empty()) {
        if (port.fax.has_failed())
            hooks::port_send_hangup(port.index, str("bye"));
        return;
    }
    if (port.is_capturing()) {
        ip_address local = port.t38_local;
        if (local.ip.is_empty())
            local = ip_address(get_ip_adr(port.t38_destination.ip), port.t38_local.port);
        pcap_add_rtp(port, datagram, local, port.t38_destination);
    }
    if (port.t38_socket_v4.is_open())
        port.t38_socket_v4.send(datagram);
    if (port.t38_socket_v6.is_open())
        port.t38_socket_v6.send(datagram);
}

void send_on_hold(call_port& port)
{
    port.rtp_timestamp += 80;
    port.hold_packets++;
    if (port.keep_alive_threshold > 0 && port.hold_packets >= port.keep_alive_threshold) {
        port.hold_packets = 0;
        if (port.passthrough_streams.empty())
            send_comfort_noise(port);
    }
    if ((port.recorders.empty() && port.listeners.empty()) || port.trunk.is_empty())
        return;
    for (int ms = 0; ms < port.ptime; ms += 10) {
        const str frame = get_recording(port.recording_ring, port.recording_read, port.recording_write);
        if (frame.is_empty())
            continue;
        if (!port.recording_paused)
            write_to_recorders(port, frame, frame);
        if (!port.listeners.empty())
            send_to_listeners(port, frame);
    }
}

}  // namespace

void set_media_clock_source(media_clock_fn source)
{
    clock_source = source ? source : &media_clock_default;
}

void next_rtp_batch()
{
    srv_run_mutex.must_own("next_rtp_batch", 0);
    // The ports are taken from the map first: a send may hang a port up and
    // so change the map while it is walked.
    static std::vector<int32_t> due;
    due.clear();
    for (const auto& entry : call_port_map)
        due.push_back(entry.second);
    bool active = false;
    for (int32_t index : due) {
        call_port* port = get_call_port(index);
        if (!has_clock_work(port))
            continue;
        active = true;
        list_clock_port(*port);
        port->clock_phase += 10;
        if (port->clock_phase >= port->ptime) {
            port->clock_phase = 0;
            send_rtp(*port);
        }
    }
    if (!active) {
        media_clock_due.reset();
        return;
    }
    const time_ns now = clock_source();
    if (media_clock_due.is_zero()) {
        media_clock_due = now;
        media_clock_due += tick_ns;
        arm_clock(media_clock_due);
        return;
    }
    media_clock_due += tick_ns;
    const int64_t lateness = media_clock_due.value - now.value;
    if (lateness >= 0) {
        arm_clock(media_clock_due);
    } else if (lateness >= -max_lateness_ns) {
        arm_clock(now);
    } else {
        media_clock_due = now;
        media_clock_due += tick_ns;
        arm_clock(now);
    }
}

void start_sending(call_port& port)
{
    srv_run_mutex.must_own("start_sending", 0);
    if (port.state_code >= 300) {
        // Sending already (a leg that left pass-through after its final
        // answer): the clock may still drive it.
        list_clock_port(port);
        return;
    }
    if (!port.sending) {
        port.sending = true;
        port.media_started = true;
        // The CNAME comes from the local party as it is now, which no step
        // changes while the port is in use; it is written out when the
        // first RTCP report needs it (port_rtcp.cpp), as most legs end
        // without sending one.
        port.cname_owed = port.cname.is_empty();
        port.clock_phase = 0;
        // The send context is keyed by the first packet that goes out
        // (protect, the relay, RTCP): a leg that rings and is cancelled
        // never sends one and never needs it.
        owe_rtcp_reports(port);
        // Relayed frames queued before sending began would only add delay.
        const int keep = port.ptime / 10;
        for (relay_slot& slot : port.relay) {
            if (relay_frame_count(slot) > keep)
                slot.read = (slot.write - keep) & (relay_ring_size - 1);
        }
    }
    list_clock_port(port);
    if (!media_clock_timer.is_armed() && has_clock_work(&port))
        next_rtp_batch();
}

void media_clock_port_ready(call_port& port)
{
    list_clock_port(port);
    if (!has_clock_work(&port))
        return;
    srv_run_mutex.must_own("media_clock_port_ready", 0);
    // The port's first interval goes out at the next tick: no later than a
    // clock that had ticked for the port all along would have sent it.
    port.clock_phase = port.ptime > 10 ? port.ptime - 10 : 0;
    if (media_clock_timer.is_armed())
        return;
    // Armed for the next tick rather than for now: a port found to be
    // forwarded outside the clock in the same step (an answer that also
    // decides pass-through) has the clock stopped again before it falls
    // due, and the RTP thread is not woken at all.
    arm_next_tick();
}

void stop_idle_media_clock()
{
    if (!media_clock_timer.is_armed())
        return;
    srv_run_mutex.must_own("stop_idle_media_clock", 0);
    if (any_clock_work())
        return;
    // What the next tick would do on finding no port to send for, done now.
    media_clock_timer.clear();
    media_clock_due.reset();
}

void restart_rtp_clock(call_port& port)
{
    srv_run_mutex.must_own("restart_rtp_clock", 0);
    list_clock_port(port);
    if (media_clock_timer.is_armed() || !any_clock_work())
        return;
    arm_next_tick();
}

int media_clock_port_count()
{
    srv_run_mutex.must_own("media_clock_port_count", 0);
    any_clock_work();
    int count = 0;
    for (const int32_t index : clock_ports)
        count += has_clock_work(get_call_port(index)) ? 1 : 0;
    return count;
}

void send_rtp(call_port& port)
{
    if (!port.fax.is_idle()) {
        send_t38(port);
        return;
    }
    if (port.rtp_destination.is_empty())
        return;
    if (port.on_hold) {
        send_on_hold(port);
        return;
    }
    for (const relay_slot& slot : port.relay) {
        if (slot.source >= 0 && !slot.idle) {
            send_rtp_event(port);
            return;
        }
    }
    send_rtp_inband(port);
}

void send_rtp_inband(call_port& port)
{
    if (port.send_codec < 0)
        return;
    if (!port.audio_marker_done)
        port.codec.reset_encoder(port.send_codec);
    int mark = port.empty_frames;
    str payload;
    for (int ms = 0; ms < port.ptime; ms += 10) {
        for (relay_slot& slot : port.relay) {
            if (has_event_frame(slot)) {
                slot.idle = false;
                send_rtp_event(port);
                return;
            }
        }
        payload.append(get_10ms(port, port.send_codec));
        mark++;
    }
    // Every frame of the interval was silence made for an empty slot: most
    // such intervals are not sent, one in 51 keeps the path open.
    if (port.empty_frames == mark && port.suppressed_packets < 50) {
        port.suppressed_packets++;
        return;
    }
    const int pt = port.remote_payloads.pt_of(port.send_codec);
    if (pt < 0)
        return;
    port.last_payload_length = uint32_t(payload.length());
    send_rtp_inband_payload(port, payload, pt);
    port.suppressed_packets = 0;
}

void send_rtp_inband_payload(call_port& port, const str& payload, int payload_type)
{
    if (payload.is_empty() || media_held_back(port))
        return;
    port.keep_alive_sent = false;
    const int marker = port.audio_marker_done ? 0 : 0x80;
    port.audio_marker_done = true;
    port.event_marker_done = false;
    str plain = rtp_header(port, (payload_type & 0x7f) | marker, port.rtp_timestamp);
    plain.append(payload);
    const time_ns time = capture_time(port);
    const str packet = protect(port, plain);
    send_on_paths(port, packet, plain, time);
    count_sent(port, packet, 1);
    port.rtp_seq++;
    port.rtp_timestamp += audio_step(port);
}

str make_event_packet(call_port& port, int code, int duration, bool end, str& plain)
{
    const int pt = port.remote_payloads.pt_of(codec_telephone_event);
    const int marker = port.event_marker_done ? 0 : 0x80;
    port.event_marker_done = true;
    port.audio_marker_done = false;
    plain = rtp_header(port, (pt & 0x7f) | marker, port.event_timestamp);
    // RFC 4733 section 2.3: event, E bit and volume 10, duration.
    unsigned char* p = plain.writable(4);
    p[0] = uint8_t(code);
    p[1] = end ? 0x8a : 0x0a;
    p[2] = uint8_t(uint32_t(duration) >> 8);
    p[3] = uint8_t(duration);
    return protect(port, plain);
}

void send_rtp_event(call_port& port)
{
    const time_ns time = capture_time(port);
    const bool has_event_pt = port.remote_payloads.pt_of(codec_telephone_event) >= 0;
    for (relay_slot& slot : port.relay) {
        if (slot.source < 0 || slot.idle || has_event_frame(slot))
            continue;
        // The relayed event has ended.
        if (port.event_code >= 0) {
            if (!has_event_pt) {
                send_dtmf_tone(port, port.event_code);
                port.dtmf_tone.restart();
            } else {
                port.event_duration += int32_t(event_step(port));
                str plain;
                const str packet = make_event_packet(port, port.event_code, port.event_duration, true, plain);
                // RFC 4733 section 2.5.1.4: the end packet is sent three
                // times under one sequence number.
                for (int i = 0; i < 3; i++)
                    send_on_paths(port, packet, plain, time);
                count_sent(port, packet, 3);
                port.rtp_seq++;
                port.rtp_timestamp += event_step(port);
                port.event_key.clear();
            }
            port.event_code = -1;
        }
        for (relay_slot& s : port.relay) {
            s.idle = true;
            empty_relay_slot(s);
        }
        return;
    }
    relay_slot* slot = nullptr;
    for (relay_slot& s : port.relay) {
        if (s.source >= 0 && !s.idle) {
            slot = &s;
            break;
        }
    }
    if (!slot)
        return;
    const str& frame = slot->frames[slot->read];
    const str key = frame.left(4);
    if (key != port.event_key) {
        port.event_key = key;
        port.event_timestamp = port.rtp_timestamp;
        port.event_code = frame.at(4);
        port.event_duration = 0;
    }
    if (!has_event_pt) {
        send_dtmf_tone(port, port.event_code);
        return;
    }
    port.event_duration += int32_t(event_step(port));
    str plain;
    const str packet = make_event_packet(port, port.event_code, port.event_duration, false, plain);
    send_on_paths(port, packet, plain, time);
    count_sent(port, packet, 1);
    port.rtp_seq++;
    port.rtp_timestamp += event_step(port);
}

void send_dtmf_tone(call_port& port, int code)
{
    if (port.send_codec < 0)
        return;
    str samples;
    for (int ms = 0; ms < port.ptime; ms += 10)
        samples.append(port.dtmf_tone.next_10ms(code));
    if (!port.audio_marker_done)
        port.codec.reset_encoder(port.send_codec);
    const str payload = encode_audio(port.codec, port.send_codec, samples);
    const int pt = port.remote_payloads.pt_of(port.send_codec);
    if (pt < 0)
        return;
    send_rtp_inband_payload(port, payload, pt);
}

void send_comfort_noise(call_port& port)
{
    // A peer that did not offer comfort noise would take payload type 13
    // for whatever it mapped there, or drop it as unknown.
    if (port.remote_payloads.pt_of(codec_cn) < 0)
        return;
    port.audio_marker_done = false;
    static const str noise_level("\x28", 1);
    send_rtp_inband_payload(port, noise_level, 13);
    port.audio_marker_done = false;
}

void send_rtp_passthrough(call_port& port, const str& packet, time_ns received)
{
    const bool capture = port.is_capturing() && !port.rtp_destination.ip.is_empty() && port.rtp_destination.port != 0;
    const time_ns time = capture ? time_ns::now() : time_ns();
    if (port.send_v4) {
        port.rtp_socket_v4.send(packet);
        if (capture)
            pcap_add_rtp(port, packet, port.local_rtp_address, port.rtp_destination, time);
    }
    if (port.send_v6) {
        port.rtp_socket_v6.send(packet);
        if (capture)
            pcap_add_rtp(port, packet, port.local_rtp_address, port.rtp_destination, time);
    }
    count_sent(port, packet, 1);
    port.last_forward_time = received;
}

void send_rtp_passthrough(call_port& port, const str& payload, int marker_bits, int payload_type, time_ns received)
{
    if (payload.is_empty())
        return;
    const int type_and_marker = ((payload_type & 0x7f) | marker_bits) & 0xff;
    if (port.srtp_send_key.is_empty() && !port.is_capturing() && !port.multicast_dest &&
        payload.length() <= max_plain_payload) {
        // The common relay: no key, no capture, no paging group. Only the
        // header is written here; header and received payload go to the
        // socket as two pieces, so the payload is copied at most once (into
        // the ring's send bytes) and no pooled value is made per packet.
        unsigned char header[12];
        write_rtp_header(header, port, type_and_marker, port.rtp_timestamp);
        if (port.send_v4)
            port.rtp_socket_v4.send_parts(header, 12, payload.bytes(), payload.length());
        if (port.send_v6)
            port.rtp_socket_v6.send_parts(header, 12, payload.bytes(), payload.length());
        port.packets_sent++;
        port.octets_sent += uint32_t(payload.length());
        port.rtp_seq++;
        port.rtp_timestamp += event_step(port);
        port.last_forward_time = received;
        return;
    }
    str plain = rtp_header(port, type_and_marker, port.rtp_timestamp);
    plain.append(payload);
    const time_ns time = capture_time(port);
    const str packet = protect(port, plain);
    send_on_paths(port, packet, plain, time);
    count_sent(port, packet, 1);
    port.rtp_seq++;
    // Forwarded payloads keep the 8 kHz step, also for Opus.
    port.rtp_timestamp += event_step(port);
    port.last_forward_time = received;
}

bool media_held_back(const call_port& port)
{
    if (port.local_ice_pwd.is_empty())
        return false;
    return !(!port.srtp_receive_key.is_empty() && !port.srtp_send_key.is_empty() && port.packets_received > 0);
}
