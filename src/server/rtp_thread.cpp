// Ownership: the thread's state is its own; the call ports, the RTP input
// ports and rtp_timer_queue are shared and touched only with srv_run_mutex
// held (the queue also under its timer_mutex).
#include "server/rtp_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/log.h"
#include "core/random.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/media_file.h"
#include "media/packet_capture.h"
#include "media/port_receive.h"
#include "media/port_stun.h"
#include "media/rtp_input.h"
#include "media/stun.h"
#include "server/profiler.h"
#include "server/trusted_commands.h"
#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"
#include "server/srv_threads.h"
#include "server/tlv_message.h"
#include "system/threads.h"

int64_t rtp_poll_wakeups = 0;

namespace {

constexpr int max_wait_ms = 300;
constexpr int shortened_wait_ms = 200;

void post_dtls_start(const str& call_id)
{
    out_webrtc_dtls(str(), call_id, "dtlsstart");
}

// One datagram of a socket the wait found readable, with its arrival: the
// kernel's stamp where the socket keeps them, else the end of the wait.
// The call ports' RTP and RTCP sockets (stamped) start keeping stamps at
// their first datagram, for receive statistics, jitter and captures; a
// port that never gets media costs no system call for them.
bool receive(rtp_thread_state& state, udp_socket& socket, str& data, ip_address& source, time_ns& arrival,
             bool stamped = false)
{
    if (!socket.is_open() || !state.set.is_readable(socket.get_fd()))
        return false;
    if (stamped && !socket.keeps_arrival_times())
        socket.keep_arrival_times();
    return socket.receive_stamped(data, source, state.buffer, int(sizeof state.buffer), state.wait_end, arrival);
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
    udp_socket& own = rtcp ? stream.rtcp_socket : stream.rtp_socket;
    const ip_address local(port.rtp_socket_v4.get_local_address().ip, own.get_local_port());
    if (port.capture_level > 0)
        pcap_add_rtp(port, datagram, source, local, time);
    (void)state;
    for (int listener : port.listeners) {
        call_port* l = get_call_port(listener);
        if (!l || l->is_free())
            continue;
        l->packets_sent++;
        l->octets_sent += uint32_t(datagram.length() > 12 ? datagram.length() - 12 : 0);
        l->last_forward_time = time;
        auto it = l->passthrough_streams.find(media);
        if (it == l->passthrough_streams.end())
            continue;
        const ip_address& peer = rtcp ? it->second.rtcp_peer : it->second.rtp_peer;
        if (peer.is_empty())
            continue;
        udp_socket& out = rtcp ? it->second.rtcp_socket : it->second.rtp_socket;
        out.set_destination(peer);
        out.send(datagram);
        if (port.capture_level > 0)
            pcap_add_rtp(port, datagram, local, peer, time);
    }
}

void fill_poll_set(rtp_thread_state& state)
{
    poll_set& set = state.set;
    for (const auto& [call_id, index] : call_port_map) {
        call_port* p = get_call_port(index);
        if (!p)
            continue;
        if (p->send_v4) {
            set.add(p->rtp_socket_v4.get_fd(), true, false);
            set.add(p->rtcp_socket_v4.get_fd(), true, false);
        }
        if (p->send_v6) {
            set.add(p->rtp_socket_v6.get_fd(), true, false);
            set.add(p->rtcp_socket_v6.get_fd(), true, false);
        }
        for (auto& [media, stream] : p->passthrough_streams) {
            set.add(stream.rtp_socket.get_fd(), true, false);
            set.add(stream.rtcp_socket.get_fd(), true, false);
        }
        set.add(p->t38_socket_v4.get_fd(), true, false);
        set.add(p->t38_socket_v6.get_fd(), true, false);
    }
    rtp_inputs_add_to_poll(set);
}

void read_call_ports(rtp_thread_state& state)
{
    str datagram;
    ip_address source;
    time_ns time;
    for (const auto& [call_id, index] : call_port_map) {
        call_port* pp = get_call_port(index);
        if (!pp)
            continue;
        call_port& p = *pp;
        bool skip = false;
        struct family {
            bool on;
            udp_socket& rtp;
            udp_socket& rtcp;
            bool v6;
        } families[] = {{p.send_v4, p.rtp_socket_v4, p.rtcp_socket_v4, false},
                        {p.send_v6, p.rtp_socket_v6, p.rtcp_socket_v6, true}};
        for (family& f : families) {
            if (!f.on || skip)
                continue;
            if (receive(state, f.rtp, datagram, source, time, true) &&
                handle_rtp_datagram(p, f.rtp, f.v6, datagram, source, time)) {
                skip = true;
                continue;
            }
            if (receive(state, f.rtcp, datagram, source, time, true))
                on_rtcp(p, datagram, source, time);
        }
        if (skip)
            continue;
        for (auto& [media, stream] : p.passthrough_streams) {
            if (receive(state, stream.rtp_socket, datagram, source, time))
                forward_passthrough(state, p, media, stream, false, datagram, source, time);
            if (receive(state, stream.rtcp_socket, datagram, source, time))
                forward_passthrough(state, p, media, stream, true, datagram, source, time);
        }
        if (receive(state, p.t38_socket_v4, datagram, source, time))
            on_t38(p, datagram, source, time);
        if (receive(state, p.t38_socket_v6, datagram, source, time))
            on_t38(p, datagram, source, time);
    }
}

}  // namespace

rtp_thread_state::rtp_thread_state()
{
    wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0)
        PBX_LOG(fac_general, 2, "RTP thread: no wake-up descriptor (errno %d), timers wait for the poll",
                format_arg_int(errno));
}

rtp_thread_state::~rtp_thread_state()
{
    rtp_timer_queue.unregister_wakeup();
    if (wake_fd >= 0)
        ::close(wake_fd);
}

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

    fill_poll_set(state);
    const bool has_media = state.set.size() > 0;
    if (has_media && state.wake_fd >= 0)
        state.set.add(state.wake_fd, true, false);

    int32_t id = 0;
    int delay = 0;
    if (has_media && state.wake_fd >= 0)
        delay = rtp_timer_queue.delay_fd(state.wait_start, id, state.wake_fd);
    else
        delay = rtp_timer_queue.delay(state.wait_start, id, has_media ? nullptr : &state.wakeup);

    if (delay == 0) {
        profiler_scope scope(&probe_select2);
        if (has_media) {
            srv_run_mutex.unlock("run_nastel_rtp", 15);
            state.set.wait(0);
            srv_run_mutex.lock("run_nastel_rtp", 16);
        }
    } else {
        profiler_scope scope(&probe_select);
        if (unsigned(delay) > unsigned(max_wait_ms)) {
            // A far or absent first job: wait a while and rebuild the poll set,
            // and make sure that job does not run after this wait.
            delay = shortened_wait_ms;
            id = timer_id_shifted(id);
        }
        if (has_media) {
            srv_run_mutex.unlock("run_nastel_rtp", 3);
            state.poll_result = state.set.wait(delay);
            const int error = errno;
            srv_run_mutex.lock("run_nastel_rtp", 4);
            rtp_timer_queue.unregister_wakeup();
            errno = error;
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
    bool woken = false;
    if (state.poll_result > 0 && state.wake_fd >= 0 && state.set.is_readable(state.wake_fd)) {
        drain_wake_fd(state.wake_fd);
        woken = true;
    }
    if (state.poll_result == 0 && rtp_timer_queue.wait_id() == id) {
        rtp_timer_queue.next();
    } else if (woken) {
        // The wake-up announced a new first job, which may be due already;
        // never one before its time.
        time_ns now;
        int32_t first = 0;
        if (rtp_timer_queue.delay(now, first, nullptr) == 0)
            rtp_timer_queue.next();
    }
    srv_run_mutex.must_own("run_nastel_rtp", 7);
    read_call_ports(state);
    rtp_inputs_receive(state.set);
}

void run_nastel_rtp()
{
    out_post_flushed_by_loop();
    rtp_thread_state state;
    srv_run_mutex.lock("run_nastel_rtp", 1);
    for (;;)
        rtp_pass(state);
}
