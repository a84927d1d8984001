#pragma once
// Packet capture of a call: the SIP messages and the plain RTP and RTCP of
// every port of one call object go into one classic pcap file, framed with
// synthetic Ethernet, IP and UDP headers so that common analysers open it.
//
// The ports of a call join the capture named by the call object's number;
// the last port to leave closes the file. Packets are buffered per capture
// and handed to the media file thread in batches of about 16 KiB, so no
// capture operation waits on the disk. Everything here runs under
// srv_run_mutex (SIP timer thread for commands and SIP, RTP thread for
// media); there is no lock of its own.
#include <cstdint>
#include <map>
#include <set>

#include "core/clock.h"
#include "core/str.h"
#include "core/ip_address.h"

struct call_port;

struct pcap_packet {
    ip_address source;
    ip_address destination;
    str payload;
};

struct pcap_writer {
    str file_name;            // empty: closed
    int32_t log_domain = 0;   // handed to the file thread with every write
    bool new_file = true;     // the next write creates the file with its header
    uint64_t start_wall_ms = 0;
    time_ns start_time;
    std::map<int64_t, pcap_packet> packets;   // by capture time in microseconds
    int64_t buffered_bytes = 0;

    // A new name closes the old file first (flushing into it).
    void open(int32_t domain, const str& name);
    // A packet with an empty address is not captured.
    void add_packet(const str& payload, const ip_address& source, const ip_address& destination, time_ns time);
    void flush(bool finish);
    void close();
};

struct pcap_capture {
    std::set<int> ports;
    pcap_writer writer;
};

// By capture number (the call object's number).
extern std::map<int, pcap_capture> pcap_captures;

// A SIP message of the port's dialog, received or sent. Without a capture it
// waits in the port's backlog. from_tls: Authorization values and SDES keys
// are hidden first, as they are in the log. keep_view: the text views a
// block that holds little but the packet and is kept anyway or by nothing
// else (the received text the parsed message views, the command that
// carried a sent packet), so the backlog keeps a view of it rather than a
// copy.
void pcap_add_sip(call_port& port, const str& text, const ip_address& source, const ip_address& destination,
                  bool from_tls = false, bool keep_view = false);
// A media packet with its receive or send time; the second form uses now.
// Nothing without a capture.
void pcap_add_rtp(call_port& port, const str& packet, const ip_address& source, const ip_address& destination,
                  time_ns time);
void pcap_add_rtp(call_port& port, const str& packet, const ip_address& source, const ip_address& destination);

// The file's global header, and one record (record header and frame) of a
// packet at a capture time in microseconds.
str pcap_global_header();
str pcap_record(int64_t capture_us, const pcap_packet& packet);
