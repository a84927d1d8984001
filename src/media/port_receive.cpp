// The receive path of a call port. The steps run in the order below for
// each datagram; the first rule that matches a datagram's first bytes
// decides what it is. See port_receive.h for the latching rule.
#include "media/fax/t38_packets.h"
#include "media/port_receive.h"

#include <cstring>

#include "core/callback.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/timer.h"
#include "core/tlv_message.h"
#include "media/audio_ops.h"
#include "media/call_port.h"
#include "media/conference_mixer.h"
#include "media/port_srtp.h"
#include "media/port_timeouts.h"
#include "media/codec_table.h"
#include "media/packet_capture.h"
#include "media/port_relay.h"
#include "media/port_rtcp.h"
#include "media/rtp_send.h"
#include "media/security/srtp.h"
#include "system/profiler.h"
#include "system/srv_registry.h"
#include "system/bridge/srv_catalogue.h"
#include "system/settings_table.h"
#include "system/threads.h"

port_receive_counts port_received;

void keep_received(call_port& port, const str& packet, const ip_address& source)
{
    port_received.last_packet = packet;
    port_received.last_source = source;
    port_received.last_port = port.index;
}

namespace {

// A conference member's decoded audio goes to the mixer in whole frames,
// unless the member only listens or the conference is muted for it; the
// end of a key press drops what the member had queued.
void feed_conference(call_port& port, const str& audio, const str& event_payload)
{
    if (port.conference == 0 || port.muted)
        return;
    conference_mixer* mixer = find_conference(port.conference);
    if (!mixer || (mixer->muted && !port.conference_flag))
        return;
    if (!event_payload.is_empty()) {
        if (event_payload.at(1) & 0x80)
            mixer->clear_input(port.index);
        return;
    }
    for (int at = 0; at + 160 <= audio.length(); at += 160)
        mixer->add_input(port.index, audio.substr(at, 160));
}

// A second sender is shut out while the first was heard this recently.
constexpr int64_t takeover_silence_ms = 100;

void capture(call_port& port, const str& packet, const ip_address& source, time_ns time)
{
    if (port.capture_level > 0)
        pcap_add_rtp(port, packet, source, port.local_rtp_address, time);
}

bool from_latched_source(const call_port& port, const ip_address& source)
{
    return port.learned_source == source;
}

void post_dtls_input(const call_port& port, const str& datagram)
{
    hooks::port_webrtc_dtls(datagram, port.call_id, "dtlsinput");
}

// The receive context follows the peer's key; it is keyed again only when
// the key changed since. The tag length is the negotiated suite's, as for
// sending.
bool zrtp_in_sdp(const sdp_record& sdp)
{
    if (!sdp.attribute(str("zrtp-hash")).is_empty())
        return true;
    for (const sdp_media& m : sdp.media)
        if (!m.attribute(str("zrtp-hash")).is_empty())
            return true;
    return false;
}

// ZRTP between the endpoints is passed through only when both of them
// announced it and neither leg has its SRTP terminated here: otherwise the
// PBX would forward media it cannot read to a peer that expects it to.
bool zrtp_allowed(const call_port& port)
{
    if (!port.srtp_receive_key.is_empty() || !port.local_ice_pwd.is_empty() || !zrtp_in_sdp(port.remote_sdp))
        return false;
    bool any = false;
    for (int32_t index : port.rtp_dest) {
        const call_port* d = get_call_port(index);
        if (!d || d->is_free())
            continue;
        if (!d->srtp_receive_key.is_empty() || !d->local_ice_pwd.is_empty() || !zrtp_in_sdp(d->remote_sdp))
            return false;
        any = true;
    }
    return any;
}

void handle_zrtp(call_port& port, const str& packet, const ip_address& source, time_ns time)
{
    // Before a source is latched, ZRTP may still pass (Hello can precede
    // media) but neither latches nor switches anything.
    const bool latched = from_latched_source(port, source);
    if (!latched && !port.learned_source.is_empty())
        return;
    if (latched && packet.at(0) == 16 && packet.substr(4, 4) == str("ZRTP")) {
        const str type = packet.substr(16, 8);
        if (type == str("Conf2ACK") || type == str("Confirm2")) {
            if (!port.zrtp_passthrough && zrtp_allowed(port))
                port.zrtp_passthrough = true;
        } else if (type == str("GoClear ") || type == str("ClearACK")) {
            port.zrtp_passthrough = false;
        }
    }
    if (latched && port.zrtp_passthrough && packet.at(0) != 16 && packet.substr(8, 4) == port.remote_ssrc)
        port.last_rtp_time = time;
    relay_raw(port, packet, time);
}

// Proxy mode relays every datagram; the source is followed by the same rule
// as for RTP, the SSRC standing in for the payload check.
void handle_proxy(call_port& port, const str& packet, const ip_address& source, time_ns time)
{
    const bool rtp = packet.length() >= 12 && (packet.at(0) & 0xC0) == 0x80;
    const str ssrc = rtp ? packet.substr(8, 4) : str();
    if (port.learned_source.is_empty() && rtp) {
        port.remote_ssrc = ssrc;
        learn_source(port, source);
        arm_owed_rtcp(port);
    } else if (!from_latched_source(port, source) && rtp) {
        const bool silent = port.last_rtp_time.is_zero() ||
                            ns_diff_ms(time, port.last_rtp_time) >= takeover_silence_ms;
        if (ssrc == port.remote_ssrc || silent) {
            port.remote_ssrc = ssrc;
            learn_source(port, source);
            arm_owed_rtcp(port);
        }
    }
    if (from_latched_source(port, source) && rtp && ssrc == port.remote_ssrc)
        port.last_rtp_time = time;
    relay_raw(port, packet, time);
}

bool dtmf_gate_open(const call_port& port)
{
    if (!port.report_dtmf)
        return false;
    const int before = srv_registry_cell(int(setting::time_before_dtmf)).to_int();
    return int64_t(port.packets_received) * port.ptime >= before;
}

// Extends a 16-bit sequence number against the highest one seen (RFC 3550
// appendix A.1): a step forward of less than 3000 counts a wrap when the
// number wraps, a step back of up to 100 is a late packet of the current or
// the previous cycle and leaves the highest alone; anything else is taken
// as a new start in the current cycle.
int32_t extend_sequence(int32_t& highest, uint16_t seq, bool first)
{
    if (first) {
        highest = seq;
        return seq;
    }
    const uint16_t max_seq = uint16_t(highest & 0xFFFF);
    const int32_t cycles = int32_t(uint32_t(highest) & 0xFFFF0000u);
    const uint16_t udelta = uint16_t(seq - max_seq);
    if (udelta < 3000) {
        int32_t ext = cycles | seq;
        if (seq < max_seq)
            ext += 0x10000;
        highest = ext;
        return ext;
    }
    if (udelta > 0xFFFF - 100) {
        int32_t ext = cycles | seq;
        if (seq > max_seq)
            ext -= 0x10000;
        return ext;
    }
    highest = cycles | seq;
    return highest;
}

void feed_recorders(call_port& port, const str& audio)
{
    for (int p = 0; p < audio.length(); p += frame_bytes)
        add_recording(port.recording_ring, port.recording_read, port.recording_write, audio.substr(p, frame_bytes));
}

void detect_inband(call_port& port, const str& audio)
{
    port.dtmf_detector.feed(audio);
    const str keys = port.dtmf_detector.take_digits();
    for (int i = 0; i < keys.length(); i++) {
        const char key = char(keys.at(i));
        if (key == 'F' && port.detect_fax_tone) {
            handle_dtmf(port.index, 'F');
        } else if (port.detect_inband_dtmf) {
            const int code = dtmf_event_code(key);
            if (dtmf_gate_open(port))
                handle_dtmf(port.index, code);
            if (code >= 0 && code <= 15)
                relay_info_dtmf(port, code);
        }
    }
}

void receive_rtp(call_port& port, const str& datagram, const ip_address& source, time_ns time, int payload_type,
                 int codec)
{
    // The caller checked the 12 bytes of the fixed header.
    const int n = datagram.length();
    const unsigned char* d = datagram.bytes();
    const int b0 = d[0];
    int64_t header = 12 + 4 * (b0 & 0x0F);
    if (b0 & 0x10) {
        // The extension's length word; one that is not there runs the
        // header past the end.
        header = header + 4 <= n ? header + 4 * (int64_t(d[header + 2] << 8 | d[header + 3]) + 1) : n + 1;
    }
    const int header_length = header > n ? n : int(header);
    const bool video = port.video_payload_types.count(payload_type) != 0 || (payload_type >= 77 && payload_type <= 95);
    // The SSRC is compared in place; a value of it is made only to take
    // the stream or to log it.
    const bool same_ssrc = port.remote_ssrc.length() == 4 && std::memcmp(port.remote_ssrc.bytes(), d + 8, 4) == 0;
    const bool srtp = !port.srtp_receive_key.is_empty();

    // SSRC following decides whether this packet may take the stream; it
    // commits only once the packet has proved itself below.
    const bool first = port.remote_ssrc.is_empty() && !video;
    bool take = first;
    const char* tuning = nullptr;
    if (!first && !same_ssrc && !video) {
        if (from_latched_source(port, source)) {
            take = true;
            tuning = "Port %d: Tuning to new SSRC";
        } else if (!port.last_rtp_time.is_zero()) {
            if (ns_diff_ms(time, port.last_rtp_time) < takeover_silence_ms) {
                capture(port, datagram, source, time);
                if (port.ignored_packets > 99) {
                    PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, "Port %d: Ignoring media from %s (0x%x)",
                                   format_arg_int(port.index), format_arg_str(source.to_string()),
                                   format_arg_str(datagram.substr(8, 4)));
                    port.ignored_packets = 0;
                } else {
                    port.ignored_packets++;
                }
                return;
            }
            take = true;
            tuning = "Port %d: Tuning to new SSRC from %s";
        }
    }

    // The packet as read; under SRTP a copy of it, unprotected in place.
    str unprotected;
    if (srtp)
        unprotected = datagram;
    const str& packet = srtp ? unprotected : datagram;
    const int32_t prev = port.receive_seq;
    const uint16_t seq16 = uint16_t(d[2] << 8 | d[3]);
    int32_t seq = prev;
    if (srtp) {
        apply_srtp_rx_key(port);
        const srtp_result result = unprotect_rtp(port.srtp_in, unprotected, video);
        if (result != srtp_ok) {
            // A replay is no forgery: it is dropped without counting.
            if (result != srtp_replayed) {
                port.srtp_mac_failures++;
                const int f = port.srtp_mac_failures;
                if (f == 10 || f == 100 || f == 1000)
                    PBX_LOG_DOMAIN(fac_media, 4, port.log_domain, "Port %d: Dropped %d SRTP packets with wrong MAC",
                                   format_arg_int(port.index), format_arg_int(f));
            }
            capture(port, datagram, source, time);
            return;
        }
    }

    // A packet that proved nothing may neither take a stream nor come from
    // an address other than the latched one.
    const bool validated = codec >= 0 || (port.event_payload_type >= 0 && payload_type == port.event_payload_type) ||
                           (video && port.video_payload_types.count(payload_type) != 0);
    const bool other_address = !port.learned_source.is_empty() && !from_latched_source(port, source);
    if (!validated && ((take && !first) || other_address)) {
        capture(port, packet, source, time);
        return;
    }
    bool new_stream = false;
    if (take && validated) {
        if (tuning)
            PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, tuning, format_arg_int(port.index),
                           format_arg_str(source.to_string()));
        port.remote_ssrc = datagram.substr(8, 4);
        port.ignored_packets = 0;
        arm_owed_rtcp(port);
        if (!first) {
            new_stream = true;
            port.receive_seq = 0x8000;
            apply_srtp_rx_key(port);
        }
    }

    if (!video) {
        const bool restart = first || new_stream;
        if (srtp) {
            seq = int32_t((uint32_t(port.srtp_in.roc) << 16) | seq16);
            if (restart || seq > port.receive_seq)
                port.receive_seq = seq;
        } else {
            seq = extend_sequence(port.receive_seq, seq16, restart);
        }
    } else {
        seq = int32_t(seq16);
    }
    const str payload = header_length < packet.length() ? packet.substr(header_length, packet.length() - header_length)
                                                          : str();
    capture(port, packet, source, time);
    if (!port.local_ice_pwd.is_empty() && !srtp)
        return;

    // Accounting.
    if (validated) {
        learn_source(port, source);
        port.last_rtp_time = time;
    }
    if (port.packets_received == 0)
        PBX_LOG_DOMAIN(fac_media, 9, port.log_domain, "Port %d: Received first RTP packet", format_arg_int(port.index));
    port.packets_received++;
    port.octets_received += uint32_t(n);
    port.play_ready = true;
    port.receive_codec = codec;
    const uint32_t timestamp = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
    const uint32_t arrival = uint32_t(uint64_t(time.value) / 125000);
    port.stream_stats.add_jitter_sample(timestamp, arrival);
    port.stream_stats.record_packet(seq, timestamp, arrival);

    if (!video && !first && !new_stream && seq == prev)
        return;

    // A 4-byte payload of key 0-11 on a payload type that is no audio codec
    // reveals the event payload type the peer did not announce.
    if (port.event_payload_type < 0 && payload.length() == 4 && payload.at(0) <= 11 &&
        (codec < 0 || codec == codec_telephone_event)) {
        PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Received RFC4733 DTMF on codec %d",
                       format_arg_int(port.index), format_arg_int(payload_type));
        port.event_payload_type = payload_type;
    }

    if (port.audio_fax && port.audio_fax->is_listening()) {
        str audio;
        bool gap = false;
        port.jitter.run_through_jitter_buffer(port.decode_codec, port.event_payload_type, seq, codec, payload,
                                              timestamp, new_stream, audio, gap);
        if (!audio.is_empty()) {
            port.audio_fax->input(audio, gap);
            if (port.audio_fax->gap_in_page()) {
                PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, "Port %d: Gap detected in page",
                               format_arg_int(port.index));
                hooks::port_send_hangup(port.index, str("bye"));
            }
        }
        return;
    }

    const bool inband = port.detect_fax_tone || (port.detect_inband_dtmf && port.event_payload_type == -1);
    const bool wants_audio = inband || port.detect_tones || !port.recorders.empty() || !port.listeners.empty() ||
                             port.conference != 0;
    str audio;
    if (wants_audio && !video) {
        bool gap = false;
        port.jitter.run_through_jitter_buffer(port.decode_codec, port.event_payload_type, seq, codec, payload,
                                              timestamp, new_stream, audio, gap);
    }

    const bool is_event = port.event_payload_type >= 0 && payload_type == port.event_payload_type && !video;
    if (is_event) {
        const int code = payload.at(0);
        if (code == 192 && port.rtp_dest.empty()) {
            send_rtp_passthrough(port, payload, 0, port.event_payload_type, time);
            return;
        }
        if (timestamp != port.last_event_timestamp) {
            if (dtmf_gate_open(port))
                handle_dtmf(port.index, code);
            port.last_event_timestamp = timestamp;
            // Only the sixteen DTMF keys become INFO digits.
            if (code <= 15)
                relay_info_dtmf(port, code);
        }
    }

    relayed_packet relayed;
    relayed.packet = datagram;
    relayed.header_length = header_length;
    relayed.payload = payload;
    relayed.codec = codec;
    relayed.payload_type = payload_type;
    relayed.seq = seq;
    relayed.timestamp = timestamp;
    // timestamp_bytes stays empty: only an event's relay reads them, from
    // the packet then (timestamp_bytes_of).
    relayed.marker = (d[1] & 0x80) != 0;
    relayed.new_stream = new_stream;
    relayed.video = video;
    relayed.received = time;

    if (!audio.is_empty()) {
        if (inband) {
            detect_inband(port, audio);
            generate_dtmf_events(port, audio.length(), relayed);
        }
        if (port.detect_tones && detect_constant_tone(port.tone_detector, audio)) {
            port.rtp_timeout = 0;
            port.rtp_timer.callback(sip_timer_queue, ms_to_ns(10), callback_argument(rtp_hangup, port.index));
        }
        if (!port.recorders.empty() || !port.listeners.empty())
            feed_recorders(port, audio);
        feed_conference(port, audio, is_event ? payload : str());
    }

    relay_to_destinations(port, relayed);
}

}  // namespace

void on_rtp(call_port& port, const str& packet, const ip_address& source, time_ns time)
{
    static int probe = register_probe_id("on_rtp");
    profiler_scope scope(&probe);
    srv_run_mutex.must_own("on_rtp", 1);
    port_received.rtp++;
    port_received.last_port = port.index;
    if (packet.is_empty())
        return;
    if (port.local_rtp_address.is_empty() && !source.ip.is_empty())
        update_local_addresses(port, source.ip);
    if (port.proxy_mode) {
        handle_proxy(port, packet, source, time);
        return;
    }
    if (packet.length() <= 11) {
        capture(port, packet, source, time);
        return;
    }
    const int b0 = packet.at(0);
    const int b1 = packet.at(1);
    if (b0 <= 1) {
        // Only the latched peer keeps the call alive with STUN.
        if (from_latched_source(port, source))
            port.last_rtp_time = time;
        capture(port, packet, source, time);
        on_stun(port, packet, source, time);
        return;
    }
    if (b0 >= 20 && b0 <= 23) {
        // An unauthenticated record may aim the media only while nothing
        // else has; the ICE check or the first validated packet latches.
        if (port.learned_source.is_empty())
            learn_source(port, source);
        capture(port, packet, source, time);
        post_dtls_input(port, packet);
        return;
    }
    if ((b0 & 0xC0) == 0x80 && b1 >= 200 && b1 <= 202) {
        on_rtcp(port, packet, source, time);
        return;
    }
    if (b0 == 16 || port.zrtp_passthrough) {
        handle_zrtp(port, packet, source, time);
        return;
    }
    const int payload_type = b1 & 0x7F;
    const int codec = port.remote_payloads.codec_of(payload_type);
    if ((b0 & 0xC0) != 0x80) {
        if (from_latched_source(port, source))
            port.last_rtp_time = time;
        capture(port, packet, source, time);
        return;
    }
    receive_rtp(port, packet, source, time, payload_type, codec);
}

void on_t38(call_port& port, const str& packet, const ip_address& source, time_ns time)
{
    port_received.t38++;
    keep_received(port, packet, source);
    t38_receive(port, packet, source, time);
}

void passthrough_rtp_source(passthrough_stream& stream, int index, const ip_address& source)
{
    learn_passthrough_rtp_destination(stream, index, source);
}

void passthrough_rtcp_source(passthrough_stream& stream, int index, const ip_address& source)
{
    learn_passthrough_rtcp_destination(stream, index, source);
}
