#include "media/rtp_input.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "media/codec_table.h"
#include "net/network_flags.h"
#include "net/poll_set.h"
#include "system/profiler.h"
#include "system/threads.h"

namespace {

never_destroyed<std::map<int, rtp_input>> input_map_storage;

union lasting_mutex {
    debug_mutex value;
    constexpr lasting_mutex() : value() {}
    ~lasting_mutex() {}
};
constinit lasting_mutex rtp_input_mutex_storage;

// A new sender takes over only after this much silence of the current one.
constexpr int64_t takeover_ns = 100 * 1000000;

bool is_multicast(const str& address)
{
    if (address.length() == 4)
        return (address.at(0) & 0xF0) == 0xE0;
    if (address.length() == 16)
        return address.at(0) == 0xFF;
    return false;
}

bool is_loopback(const str& address)
{
    if (address.length() == 4)
        return address.at(0) == 127;
    if (address.length() == 16) {
        for (int i = 0; i < 15; i++)
            if (address.at(i) != 0)
                return false;
        return address.at(15) == 1;
    }
    return false;
}

// The next ":"-separated token; a bracketed IPv6 address is one token.
str next_token(const str& text, int& at)
{
    while (at < text.length() && text.at(at) == ':')
        at++;
    int start = at;
    if (at < text.length() && text.at(at) == '[') {
        while (at < text.length() && text.at(at) != ']')
            at++;
        if (at < text.length())
            at++;
    }
    while (at < text.length() && text.at(at) != ':')
        at++;
    return text.substr(start, at - start);
}

bool looks_like_address(const str& token)
{
    return token.at(0) == '[' || token.contains_char('.');
}

void join_ipv6_group(udp_socket& socket, const str& group)
{
    ipv6_mreq request = {};
    std::memcpy(&request.ipv6mr_multiaddr, group.bytes(), 16);
    if (setsockopt(socket.get_fd(), IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        PBX_LOG(fac_media, 2, "Media: Could not join multicast group %s",
                format_arg_str(ip_to_string(group, true)));
}

}  // namespace

std::map<int, rtp_input>& rtp_input_map = input_map_storage.value;
debug_mutex& rtp_input_mutex = rtp_input_mutex_storage.value;

int rtp_input_count()
{
    // The memory report asks from the control half; the lock is recursive,
    // so a server thread may ask too.
    srv_run_mutex.lock("rtp_input_count", 1);
    int n = int(rtp_input_map.size());
    srv_run_mutex.unlock("rtp_input_count", 2);
    return n;
}

rtp_input_spec parse_rtp_input_spec(const str& text)
{
    rtp_input_spec spec;
    int at = 0;
    if (next_token(text, at) != "rtp")
        return spec;
    str tokens[5];
    for (str& t : tokens)
        t = next_token(text, at);
    str port_text, address_text, sender_text;
    if (looks_like_address(tokens[0])) {
        address_text = tokens[0];
        port_text = tokens[1];
        spec.codec = tokens[2];
        sender_text = tokens[3];
    } else {
        port_text = tokens[0];
        spec.codec = tokens[1];
        address_text = tokens[2];
        sender_text = tokens[3];
    }
    spec.port = port_text.to_int();
    for (auto [in, out] : {std::pair<str*, str*>{&address_text, &spec.address}, {&sender_text, &spec.sender}}) {
        if (in->is_empty())
            continue;
        if (!is_address_literal(*in)) {
            PBX_LOG(fac_media, 2, "Media: RTP input address %s is not an address", format_arg_str(*in));
            return spec;
        }
        *out = parse_ip(*in);
    }
    spec.valid = spec.port >= 1 && spec.port <= 65535;
    return spec;
}

rtp_input::rtp_input() { set_codec(str()); }

void rtp_input::set_codec(const str& name)
{
    str n = name.to_lower();
    if (n == "l16l")
        codec = codec_l16l;
    else if (n == "pcmu")
        codec = codec_pcmu;
    else if (n == "pcma")
        codec = codec_pcma;
    else
        codec = codec_l16b;
}

bool rtp_input::bind(const rtp_input_spec& spec)
{
    port = spec.port;
    socket_v4.close();
    socket_v6.close();
    multicast = is_multicast(spec.address);
    sender = spec.sender;
    bound_address = spec.address;
    if (spec.address.is_empty()) {
        // Nothing named: only this host can send.
        if (network_use_ipv6)
            socket_v6.open(port, parse_ip(str("::1")), true);
        if (network_use_ipv4)
            socket_v4.open(port, parse_ip(str("127.0.0.1")), true);
        socket_v4.keep_arrival_times();
        socket_v6.keep_arrival_times();
        return is_bound();
    }
    if (!multicast && !is_loopback(spec.address) && spec.sender.is_empty()) {
        PBX_LOG(fac_media, 2, "Media: RTP input port %d on %s names no sender; not opened", format_arg_int(port),
                format_arg_str(ip_to_string(spec.address, true)));
        return false;
    }
    if (spec.address.length() == 16) {
        if (network_use_ipv6 && socket_v6.open(port, spec.address, true) && multicast)
            join_ipv6_group(socket_v6, spec.address);
    } else if (network_use_ipv4 && socket_v4.open(port, spec.address, true) && multicast) {
        socket_v4.join_group(spec.address, str());
    }
    // The jitter of the input is measured on the kernel's arrival times.
    socket_v4.keep_arrival_times();
    socket_v6.keep_arrival_times();
    return is_bound();
}

void rtp_input::on_rtp(const str& packet, const ip_address& source, time_ns now)
{
    static int probe = register_probe_id("rtp_input::on_rtp");
    profiler_scope scope(&probe);
    srv_run_mutex.must_own("on_rtp", 1);
    if (!sender.is_empty() && source.ip != sender)
        return;
    const int n = packet.length();
    if (n < 12)
        return;
    const unsigned char* p = packet.bytes();
    const int first = p[0];
    if (first == 0 || first == 1 || (first & 0xC0) != 0x80)
        return;
    int64_t header = 12 + 4 * (first & 15);
    if (first & 0x10) {
        if (header + 4 > n)
            return;
        int64_t words = p[header + 2] << 8 | p[header + 3];
        header += 4 * (words + 1);
    }
    if (header > n)
        return;
    str id = packet.substr(8, 4);
    if (ssrc.is_empty()) {
        ssrc = id;
    } else if (id != ssrc) {
        if (now.value - last_time.value < takeover_ns)
            return;
        ssrc = id;
    }
    last_time = now;
    str samples = decode_audio(context, codec, packet.substr_from(int(header)), true);
    if (samples.length() < 2)
        return;
    rtp_input_mutex.lock("on_rtp", 1);
    const unsigned char* s = samples.bytes();
    for (int i = 0; i + 1 < samples.length(); i += 2) {
        int16_t v;
        std::memcpy(&v, s + i, 2);
        ring[write & 1023] = v;
        write++;
    }
    rtp_input_mutex.unlock("on_rtp", 2);
}

str rtp_input::get_samples(uint16_t& position, bool reset, int count)
{
    if (count <= 0)
        return str();
    str out;
    unsigned char* o = out.writable(2 * count);
    rtp_input_mutex.lock("get_samples", 1);
    if (reset)
        position = uint16_t(write - 512 - count / 2);
    for (int i = 0; i < count; i++) {
        int16_t v = ring[position & 1023];
        std::memcpy(o + 2 * i, &v, 2);
        position++;
        int16_t d = int16_t(uint16_t(write - position));
        if (d > 1024)
            position = uint16_t(write - 1024);
        else if (d < 1)
            position = uint16_t(write - 1);
    }
    rtp_input_mutex.unlock("get_samples", 2);
    return out;
}

void rtp_inputs_add_to_poll(poll_set& set)
{
    for (auto& [port, input] : rtp_input_map) {
        set.add(input.socket_v4.get_fd(), true, false);
        set.add(input.socket_v6.get_fd(), true, false);
    }
}

void rtp_inputs_receive(const poll_set& set)
{
    srv_run_mutex.must_own("rtp_inputs_receive", 1);
    unsigned char buffer[65536];
    for (auto& [port, input] : rtp_input_map) {
        for (udp_socket* s : {&input.socket_v4, &input.socket_v6}) {
            if (!s->is_open() || !set.is_readable(s->get_fd()))
                continue;
            str datagram;
            ip_address source;
            time_ns arrival;
            if (s->receive_stamped(datagram, source, buffer, int(sizeof buffer), time_ns::now(), arrival))
                input.on_rtp(datagram, source, arrival);
        }
    }
}
