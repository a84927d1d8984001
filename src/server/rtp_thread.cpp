// Ownership: the thread's state is its own; the call ports, the RTP input
// ports and rtp_timer_queue are shared and touched only with srv_run_mutex
// held (the queue also under its timer_mutex).
#include "server/rtp_thread.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>

#include "core/log.h"
#include "core/random.h"
#include "core/timer.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/call_port_map.h"
#include "media/media_file.h"
#include "media/packet_capture.h"
#include "media/port_receive.h"
#include "media/port_stun.h"
#include "media/rtp_input.h"
#include "system/profiler.h"
#include "net/stun.h"
#include "server/trusted_commands.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_threads.h"
#include "system/threads.h"

int64_t rtp_poll_wakeups = 0;
int64_t rtp_full_looks = 0;
int64_t rtp_gathered_waits = 0;

namespace {

constexpr int max_wait_ms = 300;
constexpr int shortened_wait_ms = 200;

void post_dtls_start(const str& call_id)
{
    out_webrtc_dtls(str(), call_id, "dtlsstart");
}

void drain_wake_fd(int fd)
{
    uint64_t count = 0;
    if (::read(fd, &count, sizeof count) == sizeof count)
        rtp_poll_wakeups++;
}

void set_attribute(stun_message& message, uint16_t type, const str& value)
{
    if (str* slot = message.slot(type))
        *slot = value;
}

void capture_sent(call_port& port, udp_socket& socket, const str& packet, const ip_address& to)
{
    if (port.capture_level > 0)
        pcap_add_rtp(port, packet, socket.get_local_address(), to);
}

// ICE connectivity checks are answered here, on the RTP socket itself.
// Returns true when the message ended with a DTLS start (a browser leg's
// first successful binding).
bool handle_stun(call_port& port, udp_socket& socket, bool v6, const str& datagram, const ip_address& source)
{
    stun_message message(datagram, true);
    const bool local_ok = message.check_integrity(port.local_ice_pwd);
    const bool remote_ok = message.check_integrity(port.remote_ice_pwd);
    const bool fingerprint_ok = message.check_fingerprint();
    const bool cookie_ok = stun_has_magic_cookie(datagram);
    if (!(cookie_ok && fingerprint_ok && (local_ok || remote_ok))) {
        const char* text = !cookie_ok        ? "Port %d: STUN binding has wrong cookie"
                           : !fingerprint_ok ? "Port %d: STUN binding fingerprint failed"
                                             : "Port %d: STUN binding integrity check failed";
        PBX_LOG_DOMAIN(fac_media, 9, port.log_domain, text, format_arg_int(port.index));
        return false;
    }
    switch (message.type) {
    case stun_binding_request: {
        stun_message response(stun_binding_success, message.transaction_id, true);
        str mapped = v6 ? stun_xor_address_value(2, source.ip.length() == 16 ? source.ip : str(std::string(16, '\0').data(), 16), source.port,
                                                 message.transaction_id)
                        : stun_xor_address_value(1, source.ip.length() == 4 ? source.ip : str("\0\0\0\0", 4), source.port,
                                                 message.transaction_id);
        set_attribute(response, stun_attribute_xor_mapped_address, mapped);
        set_attribute(response, stun_attribute_username, message.attribute(stun_attribute_username));
        set_attribute(response, stun_attribute_ice_controlled, str("12345678"));
        response.set_integrity_key(port.local_ice_pwd);
        response.set_fingerprint();
        const str answer = response.encode();

        const ip_address old_destination = socket.get_destination();
        if (old_destination.is_empty())
            learn_source(port, source);
        socket.set_destination(source);
        socket.send(answer);
        capture_sent(port, socket, answer, source);

        const str check = make_ice_check(port, message);
        socket.send(check);
        capture_sent(port, socket, check, source);
        if (!old_destination.is_empty())
            socket.set_destination(old_destination);
        return false;
    }
    case stun_binding_success:
        if (port.dtls_reset)
            return false;
        // The browser's answer to our check names where it really is: behind
        // a NAT its offer names an address of its own network, where our
        // DTLS flight and media would be lost.
        if (remote_ok)
            learn_source(port, source);
        post_dtls_start(port.call_id);
        port.dtls_reset = true;
        return true;
    default:
        return false;
    }
}

// Returns true when the rest of the port is skipped for this pass.
bool handle_rtp_datagram(call_port& port, udp_socket& socket, bool v6, const str& datagram,
                         const ip_address& source, time_ns time)
{
    const bool is_stun = !port.proxy_mode && datagram.length() >= 8 && datagram.bytes()[0] <= 1;
    if (is_stun && handle_stun(port, socket, v6, datagram, source))
        return true;
    on_rtp(port, datagram, source, time);
    return false;
}

void forward_passthrough(rtp_thread_state& state, call_port& port, int media, passthrough_stream& stream,
                         bool rtcp, const str& datagram, const ip_address& source, time_ns time)
{
    if (datagram.is_empty())
        return;
    port.last_forward_time = time;
    if (!rtcp) {
        port.packets_received++;
        port.octets_received += uint32_t(datagram.length());
        passthrough_rtp_source(stream, port.index, source);
    } else {
        passthrough_rtcp_source(stream, port.index, source);
    }
    // The local address is only made for a capture: most relays have none.
    ip_address local;
    if (port.capture_level > 0) {
        const udp_socket& own = rtcp ? stream.rtcp_socket : stream.rtp_socket;
        local = ip_address(port.rtp_socket_v4.get_local_address().ip, own.get_local_port());
        pcap_add_rtp(port, datagram, source, local, time);
    }
    (void)state;
    const auto send_to = [&](int receiver) {
        call_port* l = get_call_port(receiver);
        if (!l || l->is_free())
            return;
        l->packets_sent++;
        l->octets_sent += uint32_t(datagram.length() > 12 ? datagram.length() - 12 : 0);
        l->last_forward_time = time;
        auto it = l->passthrough_streams.find(media);
        if (it == l->passthrough_streams.end())
            return;
        const ip_address& peer = rtcp ? it->second.rtcp_peer : it->second.rtp_peer;
        if (peer.is_empty())
            return;
        udp_socket& out = rtcp ? it->second.rtcp_socket : it->second.rtp_socket;
        out.set_destination(peer);
        out.send(datagram);
        if (port.capture_level > 0)
            pcap_add_rtp(port, datagram, local, peer, time);
    };
    // The stream goes to the ports the SDP was relayed to (a T.38 switch or
    // a further medium of a call between two legs) and to those listening
    // into the call; a port that is both gets it once.
    for (int receiver : port.rtp_dest)
        send_to(receiver);
    for (int listener : port.listeners)
        if (!port.rtp_dest.count(listener))
            send_to(listener);
}

// The kernel's set holds each descriptor under its own number; what it is
// watched as lives in state.watches. Registration follows the socket (its
// serial), not its use: a socket that another port takes over, or that
// stops being wanted, keeps its registration and only its tag changes
// here, so a kept RTP pair (call_port_alloc.h) handed to the next call
// costs no epoll_ctl. A registered socket no longer wanted is let go from
// the set only when it turns ready; a closed one left it by itself.
//
// Watch tags: the kind in bits 0..7, the port's index in bits 8..19, the
// pass-through stream's media index in bits 20..31, the descriptor in bits
// 32..63; 0 for a registered socket that no look wants now.
enum watch_kind : uint32_t {
    watch_wake = 1,
    watch_rtp_v4,
    watch_rtcp_v4,
    watch_rtp_v6,
    watch_rtcp_v6,
    watch_t38_v4,
    watch_t38_v6,
    watch_stream_rtp,
    watch_stream_rtcp,
    watch_input,
};
constexpr uint32_t max_watched_media = 0xfff;
// Pacing under load: from this many media datagrams in a window of
// pace_window_ns on, passes start at most every pace_ns, so that one wake
// reads what arrived meanwhile instead of sleeping and waking for every
// datagram. The added delay is at most a millisecond, far under a frame
// (twice the wake-ups for half of it cost more than the delay is worth);
// arrival times come from the kernel's stamps and stay exact.
constexpr int64_t pace_ns = 1000000;
constexpr int64_t pace_window_ns = int64_t(100) * 1000000;
constexpr int64_t pace_from_datagrams = 400;
// Senders that send a frame's packets together (a gateway or a media
// server behind a trunk, one clock for many calls) make bursts: the first
// datagram of one ends an idle wait alone, and a pass for it alone comes
// before the pass for the rest. So a paced wait that ends after at least
// pace_idle_ns since the last one with fewer than pace_gather_below
// sockets ready is held up to pace_ns more (never past the first job's
// time, never for a wait that a due job or a wake-up ended) and takes
// what came meanwhile; the next wait then starts without a pace of its
// own, the hold having been it. A burst costs one pass instead of two;
// under steady load waits never end after such a span and nothing
// changes. The delay stays under a millisecond and the stamps exact.
constexpr int64_t pace_idle_ns = 2 * pace_ns;
constexpr int pace_gather_below = 8;
// Due jobs run per pass at most; the rest run in the next pass.
constexpr int max_due_jobs = 256;
// The longest time a socket opened without a change of
// media_sockets_generation waits to be watched.
constexpr int64_t look_interval_ns = int64_t(100) * 1000000;

uint64_t make_tag(watch_kind kind, int fd, int index = 0, uint32_t media = 0)
{
    return uint64_t(kind) | (uint64_t(uint32_t(index) & 0xfff) << 8) | (uint64_t(media & 0xfff) << 20) |
           (uint64_t(uint32_t(fd)) << 32);
}

rtp_thread_state::watch_entry* watch_of(rtp_thread_state& state, int fd)
{
    if (fd < 0)
        return nullptr;
    if (size_t(fd) >= state.watches.size())
        state.watches.resize(std::max<size_t>(size_t(fd) + 1, state.watches.size() * 2));
    return &state.watches[size_t(fd)];
}

bool is_port_kind(watch_kind kind)
{
    return kind != watch_wake && kind != watch_input;
}

// One socket the look wants watched under the tag. A media socket counts
// once per round: a look at some ports alone (look_at_ports) tags again
// what the last full look counted.
void want(rtp_thread_state& state, const udp_socket& socket, watch_kind kind, int index = 0, uint32_t media = 0)
{
    if (!socket.is_open())
        return;
    const int fd = socket.get_fd();
    rtp_thread_state::watch_entry* e = watch_of(state, fd);
    if (!e->on || e->serial != socket.get_serial()) {
        if (!state.watched.watch(fd, uint64_t(uint32_t(fd)))) {
            PBX_LOG(fac_general, 2, "RTP thread: descriptor %d cannot be watched (errno %d)", format_arg_int(fd),
                    format_arg_int(errno));
            return;
        }
        e->on = true;
        e->serial = socket.get_serial();
        e->tag = 0;
    }
    const bool counted = e->round == state.round && e->tag != 0 && watch_kind(e->tag & 0xff) != watch_wake;
    e->tag = make_tag(kind, fd, index, media);
    e->round = state.round;
    if (kind != watch_wake && !counted)
        state.media_watched++;
    if (is_port_kind(kind) && index >= 0 && size_t(index) < state.port_fds.size()) {
        if (!state.port_has_fds[size_t(index)]) {
            state.port_has_fds[size_t(index)] = true;
            state.ports_with_fds.push_back(index);
        }
        state.port_fds[size_t(index)].push_back(fd);
    }
}

void unwatch(rtp_thread_state& state, int fd)
{
    rtp_thread_state::watch_entry* e = watch_of(state, fd);
    if (!e || !e->on)
        return;
    state.watched.unwatch(fd);
    e->on = false;
}

// The sockets of one port that the look wants.
void want_port(rtp_thread_state& state, call_port& p, int index)
{
    if (p.send_v4) {
        want(state, p.rtp_socket_v4, watch_rtp_v4, index);
        want(state, p.rtcp_socket_v4, watch_rtcp_v4, index);
    }
    if (p.send_v6) {
        want(state, p.rtp_socket_v6, watch_rtp_v6, index);
        want(state, p.rtcp_socket_v6, watch_rtcp_v6, index);
    }
    for (auto& [media, stream] : p.passthrough_streams) {
        if (media < 0 || uint32_t(media) > max_watched_media)
            continue;
        want(state, stream.rtp_socket, watch_stream_rtp, index, uint32_t(media));
        want(state, stream.rtcp_socket, watch_stream_rtcp, index, uint32_t(media));
    }
    want(state, p.t38_socket_v4, watch_t38_v4, index);
    want(state, p.t38_socket_v6, watch_t38_v6, index);
}

void take_changed_ports()
{
    changed_media_port_count = 0;
    all_media_ports_changed = false;
}

// The look over the ports: the sockets that carry media are watched (the
// same ones, under the same conditions, as a poll over every port would
// take); those watched before and no longer wanted lose their tag and are
// let go from the kernel's set when they turn ready (read_ready).
void look_at_sockets(rtp_thread_state& state, time_ns now)
{
    state.round++;
    state.media_watched = 0;
    state.generation_seen = media_sockets_generation;
    state.sockets_seen = udp_socket::openings_and_moves();
    rtp_full_looks++;
    state.last_look = now;
    state.looked = true;
    take_changed_ports();
    if (state.port_fds.size() != size_t(call_port_count)) {
        state.port_fds.resize(size_t(call_port_count));
        state.port_has_fds.resize(size_t(call_port_count));
    }
    for (const int index : state.ports_with_fds) {
        state.port_fds[size_t(index)].clear();
        state.port_has_fds[size_t(index)] = false;
    }
    state.ports_with_fds.clear();
    for (const int fd : {state.wake_fd, state.timer_fd}) {
        if (fd < 0)
            continue;
        // The eventfd and the timer descriptor are no sockets: watched by
        // descriptor alone.
        rtp_thread_state::watch_entry* e = watch_of(state, fd);
        if (!e->on && state.watched.watch(fd, uint64_t(uint32_t(fd)))) {
            e->on = true;
            e->tag = make_tag(watch_wake, fd);
        }
        e->round = state.round;
    }
    for (const auto& [call_id, index] : call_port_map) {
        call_port* p = get_call_port(index);
        if (p)
            want_port(state, *p, index);
    }
    for (auto& [number, input] : rtp_input_map) {
        want(state, input.socket_v4, watch_input);
        want(state, input.socket_v6, watch_input);
    }
    // Sockets no longer wanted stay registered, untagged (see above).
    for (rtp_thread_state::watch_entry& e : state.watches)
        if (e.on && e.round != state.round)
            e.tag = 0;
}

// Whether the map lists the port under its Call-ID.
bool listed(const call_port& p, int index)
{
    const auto range = call_port_map.equal_range(p.call_id);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == index)
            return true;
    return false;
}

// The look over the ports that changed since the last look alone (the
// rest keep what the last look gave them): what a changed port had watched
// loses its tag, and what it holds now is wanted as in the full look.
// False, with nothing done, where only the full look can tell (a port in
// use that its Call-ID does not list: it may be listed under another).
bool look_at_ports(rtp_thread_state& state)
{
    if (state.port_fds.size() != size_t(call_port_count))
        return false;
    for (size_t i = 0; i < changed_media_port_count; i++) {
        const call_port* p = get_call_port(changed_media_ports[i]);
        if (p && !p->is_free() && !listed(*p, changed_media_ports[i]))
            return false;
    }
    for (size_t i = 0; i < changed_media_port_count; i++) {
        const int index = changed_media_ports[i];
        std::vector<int>& fds = state.port_fds[size_t(index)];
        for (const int fd : fds) {
            rtp_thread_state::watch_entry& e = state.watches[size_t(fd)];
            const watch_kind kind = watch_kind(e.tag & 0xff);
            if (!e.on || e.tag == 0 || !is_port_kind(kind) || int((e.tag >> 8) & 0xfff) != index)
                continue;
            if (e.round == state.round)
                state.media_watched--;
            e.tag = 0;
        }
        fds.clear();
    }
    for (size_t i = 0; i < changed_media_port_count; i++) {
        const int index = changed_media_ports[i];
        call_port* p = get_call_port(index);
        if (p && !p->is_free())
            want_port(state, *p, index);
    }
    state.generation_seen = media_sockets_generation;
    take_changed_ports();
    return true;
}

// The socket a ready tag names, when it still is the one watched: the
// port is listed, the socket open under the tag's descriptor, and the
// port's flags still take it. nullptr otherwise (the caller lets it go).
udp_socket* socket_of(call_port& p, watch_kind kind, uint32_t media, int fd)
{
    udp_socket* socket = nullptr;
    switch (kind) {
    case watch_rtp_v4:
        socket = p.send_v4 ? &p.rtp_socket_v4 : nullptr;
        break;
    case watch_rtcp_v4:
        socket = p.send_v4 ? &p.rtcp_socket_v4 : nullptr;
        break;
    case watch_rtp_v6:
        socket = p.send_v6 ? &p.rtp_socket_v6 : nullptr;
        break;
    case watch_rtcp_v6:
        socket = p.send_v6 ? &p.rtcp_socket_v6 : nullptr;
        break;
    case watch_t38_v4:
        socket = &p.t38_socket_v4;
        break;
    case watch_t38_v6:
        socket = &p.t38_socket_v6;
        break;
    case watch_stream_rtp:
    case watch_stream_rtcp: {
        auto it = p.passthrough_streams.find(int(media));
        if (it != p.passthrough_streams.end())
            socket = kind == watch_stream_rtp ? &it->second.rtp_socket : &it->second.rtcp_socket;
        break;
    }
    default:
        PBX_LOG(fac_general, 1, "RTP thread: socket tag of unknown kind %d", format_arg_int(int(kind)));
        return nullptr;
    }
    return socket && socket->is_open() && socket->get_fd() == fd ? socket : nullptr;
}

// One datagram of a ready socket, with its arrival: the kernel's stamp
// where the socket keeps them, else the end of the wait. The call ports'
// RTP and RTCP sockets (stamped) start keeping stamps at their first
// datagram, for receive statistics, jitter and captures; a port that never
// gets media costs no system call for them. A datagram read ahead in the
// pass's ring (slot) is taken from there.
bool receive_ready(rtp_thread_state& state, udp_socket& socket, str& data, ip_address& source, time_ns& arrival,
                   bool stamped, int slot)
{
    if (stamped && !socket.keeps_arrival_times())
        socket.keep_arrival_times();
    if (slot >= 0 && state.ring.receive_slot(slot).result != -ECANCELED)
        return socket.end_receive(state.ring.receive_slot(slot), data, source, state.ring.receive_buffer(slot),
                                  state.wait_end, arrival);
    return socket.receive_stamped(data, source, state.buffer, int(sizeof state.buffer), state.wait_end, arrival);
}

bool stamped_kind(watch_kind kind)
{
    return kind == watch_rtp_v4 || kind == watch_rtp_v6 || kind == watch_rtcp_v4 || kind == watch_rtcp_v6;
}

// One ready call-port socket: one datagram, to its handler. Returns true
// when the rest of the port is skipped for this pass (a browser leg's DTLS
// start).
bool read_call_port_socket(rtp_thread_state& state, call_port& p, udp_socket& socket, watch_kind kind,
                           uint32_t media, int slot)
{
    str datagram;
    ip_address source;
    time_ns time;
    switch (kind) {
    case watch_rtp_v4:
    case watch_rtp_v6:
        return receive_ready(state, socket, datagram, source, time, true, slot) &&
               handle_rtp_datagram(p, socket, kind == watch_rtp_v6, datagram, source, time);
    case watch_rtcp_v4:
    case watch_rtcp_v6:
        if (receive_ready(state, socket, datagram, source, time, true, slot))
            on_rtcp(p, datagram, source, time);
        return false;
    case watch_stream_rtp:
    case watch_stream_rtcp: {
        if (!receive_ready(state, socket, datagram, source, time, false, slot))
            return false;
        auto it = p.passthrough_streams.find(int(media));
        if (it != p.passthrough_streams.end())
            forward_passthrough(state, p, int(media), it->second, kind == watch_stream_rtcp, datagram, source, time);
        return false;
    }
    case watch_t38_v4:
    case watch_t38_v6:
        if (receive_ready(state, socket, datagram, source, time, false, slot))
            on_t38(p, datagram, source, time);
        return false;
    default:
        PBX_LOG(fac_general, 1, "RTP thread: read of unknown kind %d", format_arg_int(int(kind)));
        return false;
    }
}

// The call-port socket a ready event names, when it still is the one
// watched (see socket_of); nullptr otherwise.
udp_socket* ready_socket(const rtp_thread_state::watch_entry& e, int fd, call_port*& port)
{
    const uint64_t tag = e.tag;
    const watch_kind kind = watch_kind(tag & 0xff);
    port = get_call_port(int((tag >> 8) & 0xfff));
    udp_socket* socket = port && !port->is_free() ? socket_of(*port, kind, uint32_t((tag >> 20) & 0xfff), fd) : nullptr;
    return socket && socket->get_serial() == e.serial ? socket : nullptr;
}

const rtp_thread_state::watch_entry* entry_of(const rtp_thread_state& state, const epoll_event& event, int& fd)
{
    fd = int(uint32_t(event.data.u64));
    const rtp_thread_state::watch_entry* e =
        fd >= 0 && size_t(fd) < state.watches.size() ? &state.watches[size_t(fd)] : nullptr;
    return e && e->on ? e : nullptr;
}

// The reads of the call-port sockets that are ready, made ahead in one
// call through the ring: from event `from` on until the ring's slots are
// taken, slots[i] is event i's slot, -1 for an event read in its turn.
// Answers the first event not looked at. A port that may end its pass
// early (a browser leg's DTLS start, only where ICE passwords are set) is
// read in its turn, so that nothing of it is read after that.
int read_ahead(rtp_thread_state& state, int from, int ready, int* slots)
{
    int count = 0;
    int i = from;
    for (; i < ready && count < udp_ring::capacity; i++) {
        slots[i] = -1;
        if (!state.ring.is_open())
            continue;
        int fd = -1;
        const rtp_thread_state::watch_entry* e = entry_of(state, state.events[i], fd);
        if (!e || e->tag == 0)
            continue;
        const watch_kind kind = watch_kind(e->tag & 0xff);
        if (kind == watch_wake || kind == watch_input)
            continue;
        call_port* p = nullptr;
        udp_socket* socket = ready_socket(*e, fd, p);
        if (!socket || (!p->proxy_mode && (!p->local_ice_pwd.is_empty() || !p->remote_ice_pwd.is_empty())))
            continue;
        if (stamped_kind(kind) && !socket->keeps_arrival_times())
            socket->keep_arrival_times();
        socket->prepare_receive(state.ring.receive_slot(count), state.ring.receive_buffer(count),
                                udp_ring::slot_size);
        slots[i] = count++;
    }
    // One read alone costs one system call either way: it is made in its
    // turn.
    if (count == 1)
        slots[std::find(slots + from, slots + i, 0) - slots] = -1;
    else if (count > 1)
        state.ring.receive_all(count);
    return i;
}

// The ready sockets of the wait, one datagram each, in the order the
// kernel reported them; the RTP input ports read theirs last, as before.
void read_ready(rtp_thread_state& state, int ready)
{
    state.window_datagrams += ready;
    int slots[sizeof(rtp_thread_state::events) / sizeof(epoll_event)];
    int ahead = 0;
    int skipped[8];
    int skipped_count = 0;
    bool inputs = false;
    for (int i = 0; i < ready; i++) {
        // A lone event left is read in its turn either way (see
        // read_ahead): it is not looked up twice.
        if (i == ahead && i + 1 == ready) {
            slots[i] = -1;
            ahead = ready;
        } else if (i == ahead) {
            ahead = read_ahead(state, i, ready, slots);
        }
        int fd = -1;
        const rtp_thread_state::watch_entry* e = entry_of(state, state.events[i], fd);
        if (!e)
            continue;
        const uint64_t tag = e->tag;
        const watch_kind kind = watch_kind(tag & 0xff);
        const int index = int((tag >> 8) & 0xfff);
        const uint32_t media = uint32_t((tag >> 20) & 0xfff);
        if (kind == watch_wake)
            continue;
        if (tag == 0) {
            // Wanted by no look: a kept pair's socket has what reached it
            // dropped, any other is let go.
            if (!drain_parked_rtp_socket(fd))
                unwatch(state, fd);
            continue;
        }
        if (kind == watch_input) {
            state.set.add_ready(fd, short(state.events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)));
            inputs = true;
            continue;
        }
        bool skip = false;
        for (int k = 0; k < skipped_count; k++)
            skip |= skipped[k] == index;
        if (skip)
            continue;
        call_port* p = nullptr;
        udp_socket* socket = ready_socket(*e, fd, p);
        if (!socket) {
            // Closed, moved or no longer taken since the last look (or,
            // for a datagram read ahead, since then in this pass): the next
            // look watches whatever the port holds now.
            if (!drain_parked_rtp_socket(fd))
                unwatch(state, fd);
            continue;
        }
        if (read_call_port_socket(state, *p, *socket, kind, media, slots[i]) && skipped_count < 8)
            skipped[skipped_count++] = index;
    }
    if (inputs)
        rtp_inputs_receive(state.set);
}

}  // namespace

rtp_thread_state::rtp_thread_state()
{
    wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without a ring every read and send is a system call of its own.
    ring.open();
    if (wake_fd < 0)
        PBX_LOG(fac_general, 2, "RTP thread: no wake-up descriptor (errno %d), timers wait for the poll",
                format_arg_int(errno));
    // Without it the eventfd alone wakes the thread for every new first job.
    if (wake_fd >= 0)
        timer_fd = timerfd_create(monotonic_clock_id, TFD_NONBLOCK | TFD_CLOEXEC);
}

rtp_thread_state::~rtp_thread_state()
{
    rtp_timer_queue.unregister_wakeup();
    if (wake_fd >= 0)
        ::close(wake_fd);
    if (timer_fd >= 0)
        ::close(timer_fd);
}

namespace {

// The rest of the pace since the last wait ended, slept before the wait
// (srv_run_mutex let go); answers the wait's time-out less the time slept.
int pace(rtp_thread_state& state, int delay_ms)
{
    if (state.gathered) {
        state.gathered = false;
        return delay_ms;
    }
    const int64_t rest = state.wait_end.value + pace_ns - time_ns::now().value;
    if (rest <= 0)
        return delay_ms;
    const int64_t sleep_ns = delay_ms >= 0 ? std::min<int64_t>(rest, int64_t(delay_ms) * 1000000) : rest;
    timespec span = {time_t(sleep_ns / 1000000000), long(sleep_ns % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
    if (delay_ms < 0)
        return delay_ms;
    return std::max(0, delay_ms - int(sleep_ns / 1000000));
}

// The hold of a paced wait that ended the idle span before a burst (see
// pace_idle_ns); due_ns is when the first job falls due (INT64_MAX for
// none). Runs before state.wait_end moves on, srv_run_mutex let go.
void gather_burst(rtp_thread_state& state, int64_t due_ns)
{
    if (state.poll_result <= 0 || state.poll_result >= pace_gather_below)
        return;
    const int64_t now = time_ns::now().value;
    if (now - state.wait_end.value < pace_idle_ns)
        return;
    for (int i = 0; i < state.poll_result; i++) {
        const int fd = int(uint32_t(state.events[i].data.u64));
        if (fd == state.wake_fd || fd == state.timer_fd)
            return;
    }
    const int64_t hold_ns = std::min(pace_ns, due_ns - now);
    if (hold_ns <= 0)
        return;
    timespec span = {0, long(hold_ns)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
    // Level-triggered: what the first wait reported is reported again
    // while it waits unread.
    const int again = state.watched.wait(state.events, int(std::size(state.events)), 0);
    if (again > 0)
        state.poll_result = again;
    state.gathered = true;
    rtp_gathered_waits++;
}

}  // namespace

void rtp_pass(rtp_thread_state& state)
{
    static int probe_loop = -1, probe_select = -1, probe_select2 = -1, probe_error = -1, probe_data = -1;
    if (probe_loop < 0) {
        register_probe_detail(&probe_loop, "run_nastel_rtp", "loop");
        register_probe_detail(&probe_select, "run_nastel_rtp", "select");
        register_probe_detail(&probe_select2, "run_nastel_rtp", "select2");
        register_probe_detail(&probe_error, "run_nastel_rtp", "error");
        register_probe_detail(&probe_data, "run_nastel_rtp", "data");
    }
    profiler_scope loop_scope(&probe_loop);
    out_flush();
    state.poll_result = 0;
    state.set.clear();
    srv_run_mutex.must_own("run_nastel_rtp", 2);
    fd_audio_prepare();

    // The watched set follows the ports: looked over when they changed,
    // and every 100 milliseconds in full for changes made without the
    // count, when a socket was opened or moved since the last full look
    // (without one, no socket can have turned up under a port).
    const time_ns pass_start = time_ns::now();
    const bool interval = pass_start.value - state.last_look.value >= look_interval_ns;
    const bool full = !state.looked || (interval && udp_socket::openings_and_moves() != state.sockets_seen);
    if (full || state.generation_seen != media_sockets_generation) {
        if (full || all_media_ports_changed || !look_at_ports(state))
            look_at_sockets(state, pass_start);
        close_idle_rtp_pairs(pass_start);
    } else if (interval) {
        state.last_look = pass_start;
        close_idle_rtp_pairs(pass_start);
    }
    // Kept RTP pairs count as media: what reaches them is dropped as it
    // comes, also while no call is up.
    const bool has_media = (state.media_watched > 0 || parked_rtp_pair_count() > 0) && state.watched.is_open();
    if (pass_start.value - state.window_start.value >= pace_window_ns) {
        state.pacing = state.window_datagrams >= pace_from_datagrams;
        state.window_datagrams = 0;
        state.window_start = pass_start;
    }

    int32_t id = 0;
    int delay = 0;
    if (has_media && state.wake_fd >= 0 && state.timer_fd >= 0)
        delay = rtp_timer_queue.delay_timer_fd(state.wait_start, id, state.timer_fd, state.wake_fd);
    else if (has_media && state.wake_fd >= 0)
        delay = rtp_timer_queue.delay_fd(state.wait_start, id, state.wake_fd);
    else
        delay = rtp_timer_queue.delay(state.wait_start, id, has_media ? nullptr : &state.wakeup);

    int ready = 0;
    if (delay == 0) {
        profiler_scope scope(&probe_select2);
        if (has_media) {
            srv_run_mutex.unlock("run_nastel_rtp", 15);
            ready = state.watched.wait(state.events, int(std::size(state.events)), 0);
            srv_run_mutex.lock("run_nastel_rtp", 16);
            if (ready < 0)
                ready = 0;
        }
    } else {
        profiler_scope scope(&probe_select);
        if (unsigned(delay) > unsigned(max_wait_ms)) {
            // A far or absent first job: wait a while and look again, and
            // make sure that job does not run after this wait.
            delay = shortened_wait_ms;
            id = timer_id_shifted(id);
        }
        if (has_media) {
            srv_run_mutex.unlock("run_nastel_rtp", 3);
            const int64_t due_ns = delay >= 0 ? state.wait_start.value + int64_t(delay) * 1000000 : INT64_MAX;
            if (state.pacing)
                delay = pace(state, delay);
            state.poll_result = state.watched.wait(state.events, int(std::size(state.events)), delay);
            const int error = errno;
            if (state.pacing)
                gather_burst(state, due_ns);
            srv_run_mutex.lock("run_nastel_rtp", 4);
            rtp_timer_queue.unregister_wakeup();
            errno = error;
            ready = state.poll_result > 0 ? state.poll_result : 0;
        } else {
            srv_run_mutex.unlock("run_nastel_rtp", 5);
            const bool signalled = state.wakeup.wait_ms(delay) == 2;
            srv_run_mutex.lock("run_nastel_rtp", 6);
            rtp_timer_queue.unregister_wakeup();
            if (signalled) {
                state.wait_end = time_ns::now();
                performance_statistics(state.previous_end, state.wait_start, state.wait_end);
                state.previous_end = state.wait_end;
                return;
            }
        }
    }
    state.wait_end = time_ns::now();
    performance_statistics(state.previous_end, state.wait_start, state.wait_end);
    state.previous_end = state.wait_end;

    if (state.poll_result < 0) {
        profiler_scope scope(&probe_error);
        if (errno != EINTR && errno != EBADF)
            PBX_LOG(fac_general, 4, "select returns error %d (rtp)", format_arg_int(errno));
        return;
    }
    profiler_scope data_scope(&probe_data);
    // What the jobs and the handlers send goes out together at the end of
    // the pass.
    send_gathering gather(state.ring);
    // The wake-up descriptor is read only when the wait reported it.
    bool woken = false;
    for (int i = 0; i < ready; i++) {
        const int fd = int(uint32_t(state.events[i].data.u64));
        if (state.wake_fd >= 0 && fd == state.wake_fd) {
            drain_wake_fd(state.wake_fd);
            woken = true;
        } else if (state.timer_fd >= 0 && fd == state.timer_fd) {
            // The first job fell due: read, so the descriptor is quiet
            // until it is armed again.
            uint64_t expiries = 0;
            if (::read(state.timer_fd, &expiries, sizeof expiries) == sizeof expiries)
                rtp_timer_queue.timer_fd_read();
            woken = true;
        }
    }
    bool ran = false;
    if (state.poll_result == 0 && rtp_timer_queue.wait_id() == id) {
        rtp_timer_queue.next();
        ran = true;
    }
    // Further jobs that are due (a wake-up announced a new first job, or
    // several media clocks fall due together), never one before its time:
    // one pass serves them all instead of a pass each.
    if (ran || woken) {
        for (int n = 0; n < max_due_jobs; n++) {
            time_ns now;
            int32_t first = 0;
            if (rtp_timer_queue.delay(now, first, nullptr) != 0)
                break;
            rtp_timer_queue.next();
        }
    }
    srv_run_mutex.must_own("run_nastel_rtp", 7);
    read_ready(state, ready);
}

void run_nastel_rtp()
{
    out_post_flushed_by_loop();
    rtp_thread_state state;
    srv_run_mutex.lock("run_nastel_rtp", 1);
    // Ended ports keep their RTP pairs bound for the next ones from now on:
    // this thread drops what reaches a kept pair meanwhile.
    set_rtp_pair_pool_capacity(rtp_pair_pool_pairs);
    for (;;)
        rtp_pass(state);
}
