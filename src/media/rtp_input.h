#pragma once
// RTP input ports: live music on hold from an RTP stream sent to a fixed
// UDP port. Each rtp_input decodes what arrives into a ring of the last
// 1024 samples, which any number of readers (music-on-hold sources) follow
// with read counters of their own.
//
// Who may send: the socket is bound to the address its source text names
// (loopback when it names none) and takes datagrams only from the sender it
// names; a multicast group address joins that group instead. A unicast
// address other than loopback without a sender binds nothing.
//
// Locking: everything runs in the RTP thread under srv_run_mutex; the ring
// is guarded in addition by rtp_input_mutex, shared by all inputs.
#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/str.h"
#include "media/codecs/codec_context.h"
#include "core/ip_address.h"
#include "net/udp_socket.h"

class poll_set;

// An "rtp:" source text: "rtp:PORT[:CODEC[:ADDRESS[:SENDER]]]" or
// "rtp:ADDRESS:PORT[:CODEC[:SENDER]]"; IPv6 addresses in brackets.
struct rtp_input_spec {
    int port = 0;
    str codec;
    str address;   // raw bytes; empty: loopback
    str sender;    // raw bytes; empty: any
    bool valid = false;
};
rtp_input_spec parse_rtp_input_spec(const str& text);

class rtp_input {
public:
    udp_socket socket_v4;
    udp_socket socket_v6;
    int16_t ring[1024] = {};
    uint16_t write = 0;
    int32_t port = 0;
    int32_t codec = 0;
    str ssrc;
    time_ns last_time;
    codec_context context;
    str bound_address;   // what bind used
    str sender;          // the only accepted source address; empty: any
    bool multicast = false;

    rtp_input();
    void set_codec(const str& name);
    // Opens the sockets for the parsed source's address (see above); false when
    // nothing could be bound.
    bool bind(const rtp_input_spec& spec);
    bool is_bound() const { return socket_v4.is_open() || socket_v6.is_open(); }
    uint16_t write_index() const { return write; }
    // One datagram from source; malformed, foreign and competing packets
    // are ignored.
    void on_rtp(const str& packet, const ip_address& source, time_ns now);
    str get_samples(uint16_t& position, bool reset, int count);
};

extern std::map<int, rtp_input>& rtp_input_map;
extern debug_mutex& rtp_input_mutex;
int rtp_input_count();

// The RTP loop's part: add both sockets of every input, and after the wait
// receive what is waiting on the readable ones.
void rtp_inputs_add_to_poll(poll_set& set);
void rtp_inputs_receive(const poll_set& set);
