#pragma once
// ip_address: one network endpoint, an IPv4 or IPv6 address with a port.
// The address bytes are in network order, 4 for IPv4 and 16 for IPv6, empty
// for none; the family is told by the count alone, and nothing checks it (any
// other count prints as 0.0.0.0). A plain value: copies share the bytes (as
// str copies do). Address bytes without a port travel as a plain str.
//
// format prints an ip_address argument under "%s" as to_string: "1.2.3.4:5060"
// or "[2001:db8::1]:5060".
#include "core/str.h"

#include <cstdint>

struct sockaddr_in;
struct sockaddr_in6;
struct sip_transport;

// The wildcard bind addresses: 0.0.0.0 and ::.
extern const str ipv4_any;
extern const str ipv6_any;

class ip_address {
public:
    str ip;
    int32_t port = 0;

    ip_address() = default;
    ip_address(const str& address_bytes, int port_number) : ip(address_bytes), port(port_number) {}

    // True when there are no bytes or the port is 0.
    bool is_empty() const { return ip.is_empty() || port == 0; }
    void clear()
    {
        ip.clear();
        port = 0;
    }

    bool operator==(const ip_address& other) const { return port == other.port && ip == other.ip; }
    bool differs(const ip_address& other) const { return !(*this == other); }
    // The port first (signed), then the bytes (unsigned, a proper prefix
    // first): endpoints of one port sort together, IPv4 and IPv6 mixed.
    bool operator<(const ip_address& other) const
    {
        if (port != other.port)
            return port < other.port;
        return ip < other.ip;
    }

    // "%s:%d", or "[%s]:%d" for IPv6; the empty address is "0.0.0.0:0".
    str to_string() const;
    // Appends the text of to_string to out.
    void append_to(str& out) const;
    // The transport's name first: "udp:10.0.0.5:5060", "tls:[2001:db8::1]:5061";
    // a transport kind outside udp, tcp and tls gives an empty name
    // (":10.0.0.5:5060"). The transport kind belongs to the SIP layer, so the
    // body lives with it (sip/sip_transport.cpp); callers link that layer.
    str to_transport_string(const sip_transport& transport) const;

    // Family, port in network order and address (0.0.0.0 from empty bytes;
    // missing bytes read as 0). Always succeeds.
    void to_sockaddr_in(sockaddr_in& out) const;
    // Zero-filled; the 16 bytes when there are exactly 16, else ::.
    void to_sockaddr_in6(sockaddr_in6& out) const;
};

// Address text to address bytes; never fails. "[...]" is unwrapped; a ":"
// before any "." makes IPv6 (16 bytes, "::" filled; more than eight groups
// give more bytes, returned as they are); anything else gives 4 bytes from
// the first four "."-separated decimal fields, so a word gives 0.0.0.0 and
// a port after the address is ignored.
str parse_ip(const str& text);
// Whether the text is an address literal that parse_ip reads faithfully: a
// dotted IPv4 address (is_ipv4_text) or an IPv6 text, either possibly in
// "[...]". A bind address or destination taken from a setting or a peer is
// checked with it, so that a host name never quietly becomes 0.0.0.0.
bool is_address_literal(const str& text);
// Whether the text is a dotted IPv4 address (four integer fields 0..255,
// blanks around them allowed, no fifth field).
bool is_ipv4_text(const str& text);
// "a.b.c.d" for 4 bytes; the shortest IPv6 text for 16 (in "[...]" when
// bracket is set); "0.0.0.0" for any other count.
str ip_to_string(const str& address_bytes, bool bracket);

// Address classes of the first four bytes (a missing byte reads as 0).
// Private: 10/8, 172.16/12, 192.168/16, 169.254/16, 0.0.0.0, 255.255.255.255.
bool is_private_ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
bool is_private_ip(const str& address_bytes);
// Public: all but 10/8, 172.16/12, 192.168/16, 0.0.0.0, 255.255.255.255 and
// 127.0.0.1 (so not the negation of private).
bool is_public_ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
bool is_public_ip(const str& address_bytes);
bool is_link_local_ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
