#pragma once
// The relay of a received packet to the ports in the receiving port's
// rtp_dest set: per destination either pass-through (the payload under the
// destination's own SSRC, sequence numbers and timestamps, no codec work)
// or the hand-off of 10 ms frames into the destination's relay slot for this
// source, which the destination's media clock decodes, mixes and encodes.
// Raw relay (proxy mode, ZRTP) sends the datagram unchanged; video goes
// to the first destination only.
//
// Also here: in-band DTMF heard on a port turned into RFC 4733 events for
// destinations that want them, and the address learning of the extra
// streams of SDP pass-through.
//
// RTP thread (SIP timer thread for set_passthrough_*), srv_run_mutex held;
// the destination ports are read and written under the same lock.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "core/ip_address.h"

struct call_port;
struct passthrough_stream;

// One received packet as the receive path hands it on. payload is the plain
// (decrypted) payload; the event generation may replace payload, codec,
// timestamp and timestamp_bytes.
struct relayed_packet {
    str packet;           // as received (still protected under SRTP)
    int header_length = 12;
    str payload;
    int codec = -1;
    int payload_type = 0;
    int32_t seq = 0;      // extended sequence number of this packet
    uint32_t timestamp = 0;
    // The 4 bytes of the timestamp as sent; empty: those of packet (see
    // timestamp_bytes_of).
    str timestamp_bytes;
    bool marker = false;
    bool new_stream = false;
    bool video = false;
    time_ns received;
};

// The timestamp bytes a relayed packet carries: its own timestamp_bytes,
// else the 4 bytes of the received packet's header.
inline str timestamp_bytes_of(const relayed_packet& packet)
{
    return packet.timestamp_bytes.is_empty() ? packet.packet.substr(4, 4) : packet.timestamp_bytes;
}

// Held video packets per port at most; the oldest goes first beyond it.
constexpr int max_held_video_packets = 256;

void relay_to_destinations(call_port& source, relayed_packet& packet);
// proxy mode and ZRTP: every destination in use takes bytes 8 to 11 of the
// datagram as its SSRC and sends the datagram unchanged.
void relay_raw(call_port& source, const str& datagram, time_ns received);
// After the in-band detection of a packet that decoded to decoded_bytes of
// audio: for every destination in use that wants generated events, the
// detector's current key becomes the packet's RFC 4733 event.
void generate_dtmf_events(call_port& source, int decoded_bytes, relayed_packet& packet);

// The extra streams of SDP pass-through. learn_*: for each packet received
// on the stream; a new source takes over after 100 ms without packets.
// set_*: without force, an address already set stays.
void learn_passthrough_rtp_destination(passthrough_stream& stream, int index, const ip_address& source);
void learn_passthrough_rtcp_destination(passthrough_stream& stream, int index, const ip_address& source);
void set_passthrough_rtp_destination(passthrough_stream& stream, int index, const ip_address& address, bool force);
void set_passthrough_rtcp_destination(passthrough_stream& stream, int index, const ip_address& address, bool force);

// The RFC 4733 event code of a DTMF key character ('0'-'9' 0-9, '*' 10,
// '#' 11, 'A'-'D' 12-15); any other character is returned unchanged.
int dtmf_event_code(char key);
