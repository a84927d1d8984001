// The relay of received media. See port_relay.h for the threads and the
// lock: every port touched here is guarded by srv_run_mutex.
#include "media/port_relay.h"

#include "core/log.h"
#include "core/random.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/port_rtcp.h"
#include "media/codecs/codec_context.h"
#include "media/rtp_send.h"
#include "media/security/srtp.h"
#include "system/profiler.h"
#include "system/threads.h"

namespace {

// The byte at i, 0 outside the bytes (as str::at, without the inlined read
// that the compiler cannot prove in range).
unsigned char byte_of(const str& s, int64_t i)
{
    return i >= 0 && i < s.length() ? s.bytes()[i] : 0;
}

int rtp_header_length_of(const str& packet)
{
    const int csrc = byte_of(packet, 0) & 0x0F;
    int64_t length = 12 + 4 * csrc;
    if (byte_of(packet, 0) & 0x10)
        length += 4 + 4 * int64_t(byte_of(packet, length + 2) << 8 | byte_of(packet, length + 3));
    return length > packet.length() ? packet.length() : int(length);
}

bool has_remote_address(const call_port& d)
{
    return (d.send_v4 && !d.rtp_socket_v4.get_destination().is_empty()) ||
           (d.send_v6 && !d.rtp_socket_v6.get_destination().is_empty()) || d.multicast_dest;
}

// An ICE destination takes nothing before both keys are set and its peer
// has been heard.
bool is_ready(const call_port& d)
{
    return !media_held_back(d);
}

call_port* destination_in_use(int index)
{
    call_port* d = get_call_port(index);
    return d && !d->is_free() ? d : nullptr;
}

str codec_name_or_unknown(int codec)
{
    const str name = codec < 0 ? str() : get_codec_name(codec);
    return name.is_empty() ? str("Unknown") : name;
}

// One log line per sending socket of the destination.
void log_per_socket(const call_port& source, const call_port& d, const char* text)
{
    if (d.send_v4)
        PBX_LOG_DOMAIN(fac_media, 8, source.log_domain, text, format_arg_int(d.index),
                       format_arg_str(d.rtp_socket_v4.get_destination().to_string()));
    if (d.send_v6)
        PBX_LOG_DOMAIN(fac_media, 8, source.log_domain, text, format_arg_int(d.index),
                       format_arg_str(d.rtp_socket_v6.get_destination().to_string()));
}

void pass_through_to(call_port& source, call_port& d, const relayed_packet& packet, int payload_type)
{
    if (!has_remote_address(d) || !is_ready(d))
        return;
    int marker = packet.marker ? 0x80 : 0;
    if (packet.new_stream) {
        str ssrc;
        random_fill(ssrc.writable(4), 4);
        d.ssrc = ssrc;
        if (!d.srtp_send_key.is_empty())
            key_send_context(d);
        d.keep_alive_sent = true;
        arm_owed_rtcp(d);
        d.seq_offset = 0;
        d.timestamp_offset = 0;
        marker = 0x80;
        log_per_socket(source, d, "Port %d: New SSRC to %s");
    } else if (!d.keep_alive_sent || d.passthrough_source != source.index) {
        // Continue the destination's own numbering where its own media or
        // the stream it relayed before stopped, so its peer sees neither a
        // jump nor a step back under the same SSRC.
        d.keep_alive_sent = true;
        arm_owed_rtcp(d);
        d.seq_offset = d.rtp_seq - packet.seq;
        d.timestamp_offset = int32_t(d.rtp_timestamp - packet.timestamp);
        marker = 0x80;
        log_per_socket(source, d, "Port %d: Begin passthrough to %s");
    }
    d.passthrough_source = source.index;
    d.rtp_seq = packet.seq + d.seq_offset;
    d.rtp_timestamp = packet.timestamp + uint32_t(d.timestamp_offset);
    send_rtp_passthrough(d, packet.payload, marker, payload_type, packet.received);
}

relay_slot* slot_of(call_port& d, int source)
{
    for (relay_slot& slot : d.relay)
        if (slot.source == source && slot.kind == 0)
            return &slot;
    return nullptr;
}

void queue_frames(call_port& d, int source, int codec, const str& payload, int frame_length, uint32_t& t)
{
    for (int p = 0; p + frame_length <= payload.length(); p += frame_length) {
        add_audio(d, source, 0, codec, t, payload.substr(p, frame_length));
        t += 80;
    }
}

// Opus is decoded once per packet for all transcoding destinations.
struct opus_frames {
    bool decoded = false;
    str samples;
};

void hand_off(call_port& source, call_port& d, const relayed_packet& packet, opus_frames& opus)
{
    const str& payload = packet.payload;
    uint32_t t = packet.timestamp;
    switch (packet.codec) {
    case codec_telephone_event:
        if (byte_of(payload, 1) & 0x80) {
            source.event_code = -1;
            if (relay_slot* slot = slot_of(d, source.index))
                empty_relay_slot(*slot);
        } else if (byte_of(payload, 0) <= 15) {
            put_event_frame(d, source.index, 0, packet.timestamp, timestamp_bytes_of(packet), byte_of(payload, 0));
        }
        break;
    case codec_pcmu:
    case codec_pcma:
    case codec_g722:
        queue_frames(d, source.index, packet.codec, payload, 80, t);
        break;
    case codec_g726_32:
        queue_frames(d, source.index, packet.codec, payload, 40, t);
        break;
    case codec_g729:
        queue_frames(d, source.index, packet.codec, payload, 10, t);
        break;
    case codec_gsm:
        if (payload.length() % 65 != 0) {
            for (int p = 0; p + 33 <= payload.length(); p += 33) {
                add_audio(d, source.index, 0, codec_gsm, t, payload.substr(p, 33));
                add_audio(d, source.index, 0, codec_gsm, t + 80, str());
                t += 160;
            }
        } else {
            for (int p = 0; p + 65 <= payload.length(); p += 65) {
                add_audio(d, source.index, 0, codec_gsm, t, payload.substr(p, 65));
                for (uint32_t k = 1; k <= 3; k++)
                    add_audio(d, source.index, 0, codec_gsm, t + 80 * k, str());
                t += 320;
            }
        }
        break;
    case codec_opus:
        // The destination's clock mixes linear frames as they are; Opus has
        // no 10 ms framing of its own to queue.
        if (!opus.decoded) {
            opus.decoded = true;
            opus.samples = decode_audio(source.relay_codec, codec_opus, payload, true);
        }
        queue_frames(d, source.index, codec_internal, opus.samples, 160, t);
        break;
    case codec_cn:
        break;
    default:
        // Other codecs and unmapped payload types carry nothing the
        // destination's clock can decode.
        break;
    }
}

void relay_video(call_port& source, const relayed_packet& packet)
{
    for (int32_t index : source.rtp_dest) {
        call_port* dp = destination_in_use(index);
        if (!dp)
            continue;
        call_port& d = *dp;
        if (!has_remote_address(d))
            return;
        held_packet_lists& held = source.held_packets;
        held.packets.push_back(packet.packet);
        held.payloads.push_back(packet.payload);
        if (int(held.packets.size()) > max_held_video_packets) {
            held.packets.erase(held.packets.begin());
            held.payloads.erase(held.payloads.begin());
        }
        if (!is_ready(d))
            return;
        for (size_t i = 0; i < held.packets.size(); i++) {
            const str& original = held.packets[i];
            // Each held packet keeps its own header: extensions differ in
            // length from packet to packet.
            str out = original.left(rtp_header_length_of(original));
            if (!d.srtp_send_key.is_empty()) {
                key_send_context(d);
                srtp_context& c = d.srtp_out;
                c.roc2 = 0;
                c.set_rtp_index(true, uint16_t(byte_of(original, 2) << 8 | byte_of(original, 3)));
                for (int k = 0; k < 4; k++)
                    c.rtp.counter_block[4 + k] ^= byte_of(original, 8 + k);
                out.append(c.rtp.crypt(held.payloads[i]));
                out.append(c.rtp_tag(true, out));
            } else {
                out.append(held.payloads[i]);
            }
            if (d.send_v4)
                d.rtp_socket_v4.send(out);
            if (d.send_v6)
                d.rtp_socket_v6.send(out);
        }
        held.clear();
        return;
    }
}

}  // namespace

int dtmf_event_code(char key)
{
    if (key >= '0' && key <= '9')
        return key - '0';
    if (key == '*')
        return 10;
    if (key == '#')
        return 11;
    if (key >= 'A' && key <= 'D')
        return 12 + key - 'A';
    return static_cast<unsigned char>(key);
}

void relay_to_destinations(call_port& source, relayed_packet& packet)
{
    static int probe = register_probe_id("relay_to_destinations");
    profiler_scope scope(&probe);
    srv_run_mutex.must_own("relay_to_destinations", 1);
    if (packet.video) {
        relay_video(source, packet);
        return;
    }
    opus_frames opus;
    for (int32_t index : source.rtp_dest) {
        call_port* dp = destination_in_use(index);
        if (!dp)
            continue;
        call_port& d = *dp;
        if (d.pass_through == 1) {
            if (d.ptime != source.ptime) {
                PBX_LOG_DOMAIN(fac_media, 6, source.log_domain,
                               "Port %d: Different packet size (%d and %d), falling back to transcoding",
                               format_arg_int(d.index), format_arg_int(d.ptime), format_arg_int(source.ptime));
                d.pass_through = 0;
                start_sending(d);
                hand_off(source, d, packet, opus);
                continue;
            }
            const int pt = packet.codec < 0 ? -1 : d.remote_payloads.pt_of(packet.codec);
            const bool fits = pt >= 0 && (!d.strict_codec || d.send_codec == packet.codec ||
                                          packet.codec == codec_telephone_event || packet.codec == codec_cn);
            if (fits) {
                // Later destinations still get the packet: a pass-through
                // leg must not silence a transcoding one beside it.
                pass_through_to(source, d, packet, pt);
                continue;
            }
            if (d.send_codec >= 0) {
                PBX_LOG_DOMAIN(fac_media, 6, source.log_domain,
                               "Port %d: Different Codecs (local %s, remote %s), falling back to transcoding",
                               format_arg_int(d.index), format_arg_str(codec_name_or_unknown(packet.codec)),
                               format_arg_str(get_codec_name(d.send_codec)));
                d.pass_through = 0;
                start_sending(d);
            }
        }
        hand_off(source, d, packet, opus);
    }
}

void relay_raw(call_port& source, const str& datagram, time_ns received)
{
    srv_run_mutex.must_own("relay_raw", 1);
    for (int32_t index : source.rtp_dest) {
        call_port* dp = destination_in_use(index);
        if (!dp)
            continue;
        // A datagram too short to carry an SSRC leaves the destination's.
        if (datagram.length() >= 12)
            dp->ssrc = datagram.substr(8, 4);
        send_rtp_passthrough(*dp, datagram, received);
    }
}

void generate_dtmf_events(call_port& source, int decoded_bytes, relayed_packet& packet)
{
    const int samples = decoded_bytes / 160 * 80;
    for (int32_t index : source.rtp_dest) {
        call_port* dp = destination_in_use(index);
        if (!dp || !dp->wants_generated_events)
            continue;
        const int code = dtmf_event_code(source.dtmf_detector.stable_char());
        int end_bit = 0;
        int event = 0;
        int duration = 0;
        if (code < 0 || code > 15) {
            if (source.generated_duration <= 0)
                continue;
            event = source.generated_event;
            duration = source.generated_duration;
            end_bit = 0x80;
            source.generated_duration = 0;
            source.generated_event = -1;
            packet.timestamp = source.generated_timestamp;
        } else if (code == source.generated_event) {
            source.generated_duration += samples;
            event = code;
            duration = source.generated_duration;
            packet.timestamp = source.generated_timestamp;
        } else if (source.generated_event < 0) {
            source.generated_event = code;
            source.generated_duration = samples;
            event = code;
            duration = samples;
            source.generated_timestamp = packet.timestamp;
        } else {
            // Another key while one runs: its first packet carries the end
            // bit, which closes the previous event at the receiver.
            source.generated_duration = samples;
            source.generated_event = code;
            event = code;
            duration = samples;
            end_bit = 0x80;
            source.generated_timestamp = packet.timestamp;
        }
        str payload;
        unsigned char* p = payload.writable(4);
        p[0] = uint8_t(event);
        p[1] = uint8_t(end_bit | 0x0A);  // volume 10
        p[2] = uint8_t(uint32_t(duration) >> 8);
        p[3] = uint8_t(duration);
        packet.payload = payload;
        packet.codec = codec_telephone_event;
        str stamp;
        unsigned char* s = stamp.writable(4);
        s[0] = uint8_t(packet.timestamp >> 24);
        s[1] = uint8_t(packet.timestamp >> 16);
        s[2] = uint8_t(packet.timestamp >> 8);
        s[3] = uint8_t(packet.timestamp);
        packet.timestamp_bytes = stamp;
    }
}

namespace {

const int64_t passthrough_takeover_ns = ms_to_ns(100);

bool may_take_over(const passthrough_stream& stream, time_ns now)
{
    return stream.last_packet_time.is_zero() || ns_diff(now, stream.last_packet_time) > passthrough_takeover_ns;
}

}  // namespace

void learn_passthrough_rtp_destination(passthrough_stream& stream, int index, const ip_address& source)
{
    const time_ns now = monotonic_now();
    if (source != stream.rtp_peer && may_take_over(stream, now)) {
        PBX_LOG(fac_media, 5, "Changing destination for RTP passthrough");
        set_passthrough_rtp_destination(stream, index, source, true);
    }
    stream.last_packet_time = now;
}

void learn_passthrough_rtcp_destination(passthrough_stream& stream, int index, const ip_address& source)
{
    const time_ns now = monotonic_now();
    if (source != stream.rtcp_peer && may_take_over(stream, now)) {
        PBX_LOG(fac_media, 5, "Changing destination for RTCP passthrough");
        set_passthrough_rtcp_destination(stream, index, source, true);
    }
    stream.last_packet_time = now;
}

void set_passthrough_rtp_destination(passthrough_stream& stream, int index, const ip_address& address, bool force)
{
    if (!force && !stream.rtp_peer.is_empty())
        return;
    PBX_LOG(fac_media, 8, "Port %d: Setting RTP destination to %s for passthrough", format_arg_int(index),
            format_arg_str(address.to_string()));
    stream.rtp_peer = address;
    stream.rtp_socket.set_destination(address);
}

void set_passthrough_rtcp_destination(passthrough_stream& stream, int index, const ip_address& address, bool force)
{
    if (!force && !stream.rtcp_peer.is_empty())
        return;
    PBX_LOG(fac_media, 8, "Port %d: Setting RTCP destination to %s for passthrough", format_arg_int(index),
            format_arg_str(address.to_string()));
    stream.rtcp_peer = address;
    stream.rtcp_socket.set_destination(address);
}
