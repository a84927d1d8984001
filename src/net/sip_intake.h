#pragma once
// SIP packet intake: every SIP packet from outside passes here first, from
// the SIP UDP sockets and from SIP streams of the connection server. The
// source is checked against the access lists, STUN Binding Requests on UDP
// are answered at once, and each SIP message goes to the server half as a
// received-packet command, unless it opens a new dialog beyond its source's
// bound (net/dialog_flood.h); packets of unlisted sources count toward
// automatic black-listing.
//
// Runs in the control main thread under ctrl_run_mutex.
#include <cstdint>
#include <set>

#include "core/str.h"
#include "core/ip_address.h"

class tcp_connection;

// Datagrams dropped by the SIP UDP filter (ip_sip_udp_filter "true").
extern int32_t rejected_sip_udp_count;

// One datagram of the SIP UDP socket with that index (sip_udp_sockets).
void receive_sip_udp(int index, const str& datagram, const ip_address& source, const ip_address& local);
// Consumes every complete SIP message of the connection's input. Input of a
// black-listed peer is discarded and the connection ended (closed, idle
// time-out 0), as is input that grows past 65536 bytes unconsumed.
void receive_sip_stream(tcp_connection& connection);

// The text contains "response=".
bool has_digest_response(const str& text);
// Weight toward black-listing, in sixteenths of an attempt: REGISTER 16,
// INVITE 32, SUBSCRIBE with a digest response 0, anything else 1.
int sip_request_weight(const str& text);

// The per-domain filter of the SIP packet log.
class sip_log_filter {
public:
    sip_log_filter() = default;
    // Replaces the whole filter from a domain's log settings text:
    // blank-separated key=value fields "regs", "subnot", "dialog", "other"
    // ("true" exactly) and "watchlist" (form-encoded addresses).
    void load(const str& text);
    // port_index: the call port of the packet, or any value outside
    // 0..1023 for none.
    bool accepts(const str& method, const ip_address& address, int port_index) const;

    bool regs = false;
    bool subnot = false;
    bool dialog = false;
    bool other = false;
    std::set<str> watchlist;   // address bytes, 4 or 16
};
