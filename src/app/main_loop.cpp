// The control main loop.
//
// Ownership: the collections polled here belong to their subsystems (the
// listener ports and UDP service sockets to the network transport, the
// accepted connections to the connection server, the clients to their
// services); the loop only reads their sockets and calls their handlers.
// A collection that a handler may change while the loop walks it (the
// accepted connections, the web client hosts) is walked by a copy of its
// keys, each looked up again before use.
#include "app/main_loop.h"

#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "app/daily_jobs.h"
#include "app/keep_alive.h"
#include "app/maintenance.h"
#include "app/ntp_server.h"
#include "app/shutdown.h"
#include "app/thread_start.h"
#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "net/access_list.h"
#include "net/http_client.h"
#include "net/interfaces.h"
#include "net/listeners.h"
#include "net/plain_client.h"
#include "net/sip_client.h"
#include "net/sip_intake.h"
#include "pbx/registrar/registrar.h"
#include "pbx/trunk/trunks.h"
#include "server/dns_lookup.h"
#include "server/domain_replication.h"
#include "server/loopback_pair.h"
#include "server/srv_bridge.h"
#include "services/csta/csta.h"
#include "pbx/mail/mail_queue.h"
#include "services/outside/mariadb_client.h"
#include "pbx/outside/mongodb_client.h"
#include "pbx/outside/pms_links.h"
#include "services/tftp/tftp_server.h"
#include "sip/pending_packet.h"
#include "net/connection/connection_accept.h"
#include "system/code_pages.h"
#include "system/device_syslog.h"
#include "system/discovered_phones.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/threads.h"
#include "web/connection/connection_input.h"
#include "net/connection/tcp_connection.h"

udp_socket dhcp_monitor_socket;

namespace {

// The access list of HTTP and every other service but SIP.
constexpr int access_list_other = 3;

// The identities of kept descriptors (poll_set::keep), a range per kind
// so that the serials of two kinds never meet under one number.
constexpr uint64_t identity_udp = uint64_t(1) << 60;
constexpr uint64_t identity_listener = uint64_t(2) << 60;
constexpr uint64_t identity_stop_pipe = uint64_t(3) << 60;

void keep_udp(poll_set& set, const udp_socket& s)
{
    set.keep(s.get_fd(), identity_udp | s.get_serial(), true, false);
}

bool connection_wants_write(const tcp_connection& c)
{
    return !c.slowed && (c.socket.has_output() || c.is_streaming());
}

// The accepted connections' part of a pass; returns nothing, removes the
// connections whose peer closed or that are done.
void serve_connections(const poll_set& set, time_ns now)
{
    std::vector<int64_t> ids;
    ids.reserve(connection_map.size());
    for (const auto& [id, connection] : connection_map)
        ids.push_back(id);
    std::vector<int64_t> removals;
    for (int64_t id : ids) {
        auto it = connection_map.find(id);
        if (it == connection_map.end())
            continue;
        tcp_connection* c = &it->second;
        // An idle connection has nothing to do in this pass: no scope for it.
        const int fd = c->socket.get_fd();
        if (!c->socket.is_carried() && !c->close_after_response && !set.is_readable(fd) && !set.is_writable(fd))
            continue;
        resource_usage_scope scope("TCP loop");
        if (c->socket.is_carried()) {
            c->flush();
            continue;
        }
        if (set.is_readable(fd)) {
            const str data = c->socket.receive();
            if (data.is_empty()) {
                c->socket.discard_output();
                removals.push_back(id);
                continue;
            }
            c->restart_idle_timer();
            c->last_input = now;
            on_input(*c, data, now);
            // The handler may have removed the connection.
            it = connection_map.find(id);
            if (it == connection_map.end())
                continue;
            c = &it->second;
        }
        if (set.is_writable(fd)) {
            if (c->socket.has_output()) {
                c->socket.send(str());
                c->set_idle_timeout(60);
            } else if (c->is_streaming()) {
                if (c->pump_output())
                    c->set_idle_timeout(600);
                // Requests that waited for the end of the stream go on now.
                if (!c->is_streaming() && !c->input.is_empty())
                    on_input(*c, str(), now);
            }
        }
        if (c->close_after_response && !c->slowed && !c->socket.has_output() && !c->is_streaming())
            removals.push_back(id);
    }
    for (int64_t id : removals) {
        resource_usage_scope scope("HTTP remove");
        remove_connection(id);
    }
}

void serve_web_clients(const poll_set& set)
{
    std::vector<str> keys;
    keys.reserve(webclient_hosts.size());
    for (const auto& [key, host] : webclient_hosts)
        keys.push_back(key);
    for (const str& key : keys) {
        auto it = webclient_hosts.find(key);
        if (it == webclient_hosts.end())
            continue;
        resource_usage_scope scope("Web client");
        const int fd = it->second.socket.get_fd();
        const bool readable = set.is_readable(fd);
        const bool writable = set.is_writable(fd);
        if (readable || writable)
            webclient_serve(it->second, readable, writable);
    }
}

// A handler may close a connection of another key: each is looked up again.
void serve_mariadb_connections(const poll_set& set)
{
    std::vector<str> keys;
    for (const auto& [key, connection] : mariadb_connections)
        keys.push_back(key);
    for (const str& key : keys) {
        auto it = mariadb_connections.find(key);
        if (it == mariadb_connections.end())
            continue;
        mariadb_connection& connection = it->second;
        str bytes;
        if (!serve_polled_socket(connection.socket, set, bytes))
            continue;
        if (bytes.is_empty()) {
            PBX_LOG(fac_webserver, 8, "Connection closed on MariaDB");
            mariadb_on_lost(connection);
        } else {
            mariadb_on_input(connection, bytes);
        }
    }
}

// The keys first: a handler may set up or drop links (pms_connect_domain,
// pms_disconnect_domain), so each is looked up again before use.
void serve_pms_links(const poll_set& set)
{
    std::vector<int> keys;
    for (const auto& [domain, link] : pms_links)
        keys.push_back(domain);
    for (int domain : keys) {
        auto it = pms_links.find(domain);
        if (it == pms_links.end())
            continue;
        pms_link& link = it->second;
        const int fd = link.socket.get_fd();
        if (fd < 0)
            continue;
        if (set.is_writable(fd))
            pms_on_writable(link);
        it = pms_links.find(domain);
        if (it == pms_links.end() || it->second.socket.get_fd() != fd ||
            !(set.is_readable(fd) || set.has_error(fd)))
            continue;
        const str bytes = it->second.socket.receive();
        if (bytes.is_empty())
            pms_on_closed(it->second);
        else
            pms_on_input(it->second, bytes);
    }
}

} // namespace

namespace {
bool dhcp_monitor_wanted = false;
}

void open_dhcp_monitor_socket()
{
    dhcp_monitor_wanted = true;
    const str text = ctrl_read_registry(setting::ip_dhcp_monitor).trim(str(" \t"));
    // "0" (or nothing) turns the monitor off; anything else is read like
    // every port setting, so "127.0.0.1:22067" is that address and port.
    // The monitor is one IPv4 socket: the first IPv4 entry opens it.
    if (text.is_empty() || text == "0")
        return;
    for (const ip_address& address : read_port_setting(text, "ip_dhcp_monitor")) {
        if (address.ip.length() != 4)
            continue;
        dhcp_monitor_socket.open_broadcast_on(address.port, address.ip);
        return;
    }
    // Nothing to open (logged per entry): no retry either.
    dhcp_monitor_wanted = false;
}

bool retry_dhcp_monitor_socket()
{
    if (!dhcp_monitor_wanted || dhcp_monitor_socket.is_open())
        return false;
    open_dhcp_monitor_socket();
    return dhcp_monitor_socket.is_open();
}

void main_loop_pass(main_loop_state& state, int wait_ms)
{
    // 1. Commands for the server half go first, then a fresh set. What the
    // flush sends leaves in one go at its end: a peer woken by the first
    // datagram then finds this thread about to wait instead of taking its
    // processor in the middle of the flush.
    if (!state.ring_tried) {
        state.ring_tried = true;
        state.ring.open();
    }
    {
        send_gathering gather(state.ring);
        nastel_flush();
    }
    poll_set& set = state.set;
    set.clear();

    // 2. The poll set, in serving order.
    const time_ns build_time = time_ns::now();
    // The UDP sockets, the listeners and the stop pipe live for many
    // passes: the kernel keeps them between waits (poll_set::keep).
    for (const udp_socket& s : snmp_sockets)
        keep_udp(set, s);
    for (const udp_socket& s : syslog_sockets)
        keep_udp(set, s);
    keep_udp(set, ntp_socket4);
    keep_udp(set, ntp_socket6);
    keep_udp(set, loopback_receive_socket);
    for (const udp_socket& s : tftp_sockets)
        keep_udp(set, s);
    for (const tftp_transfer& t : tftp_transfers)
        keep_udp(set, t.socket);
    for (const auto& [index, s] : sip_udp_sockets)
        keep_udp(set, s);
    keep_udp(set, dhcp_monitor_socket);
    // The stop pipe is made once and never closed: its number is its own.
    set.keep(stop_signal_fd(), identity_stop_pipe, true, false);
    mongodb_add_to_poll(set);
    for (const auto& [key, connection] : mariadb_connections)
        set.add(connection.socket.get_fd(), true, connection.socket.has_output());
    for (const auto& [id, c] : connection_map)
        set.add(c.socket.get_fd(), true, connection_wants_write(c));
    // A listener resting after an accept failed for lack of descriptors is
    // left out, and the wait ends when its rest does.
    int wait = state.stopping ? 50 : wait_ms;
    for (const listen_port& l : listener_list) {
        if (state.stopping)
            break;
        if (l.accepts_at(build_time)) {
            set.keep(l.get_fd(), identity_listener | l.record->serial, true, false);
        } else if (l.get_fd() >= 0) {
            const int64_t rest_ms = (l.record->accept_paused_until.value - build_time.value) / 1000000 + 1;
            if (rest_ms < wait)
                wait = static_cast<int>(rest_ms);
        }
    }
    sip_clients_add_to_poll(set);
    webclient_remove_finished();
    for (const auto& [key, host] : webclient_hosts)
        set.add(host.socket.get_fd(), true, host.wants_write());
    plain_clients_add_to_poll(set);
    smtp_clients_add_to_poll(set);
    // A link still connecting is written to once its connect finishes.
    for (const auto& [domain, link] : pms_links)
        set.add(link.socket.get_fd(), true, pms_wants_write(link));

    // 3. The wait, the one time the lock is let go. The kernel's copy of
    // the kept descriptors is brought up to date first, under the lock: the
    // job thread closes transfer sockets under it, and a number it frees
    // may be opened again by another socket at once.
    set.hand_over();
    ctrl_run_mutex.unlock("run_server", 3);
    log_flush_console();
    const int result = set.wait(wait);
    const int error = errno;
    ctrl_run_mutex.lock("run_server", 4);
    const time_ns now = time_ns::now();
    // What the job thread took away during the wait is closed here, by the
    // thread that polled it, now that no poll holds its descriptor.
    close_retired_connections();

    // A stop signal: the stop begins here, and each later pass checks
    // whether the calls are gone. The signal writes the stop pipe, so the
    // pipe is read only when the wait saw it readable (without a pipe,
    // every pass asks).
    const int stop_fd = stop_signal_fd();
    if (!state.stopping && (stop_fd < 0 || (result > 0 && set.is_readable(stop_fd))) && stop_requested()) {
        state.stopping = true;
        state.stop_started = now;
        state.calls_hung_up = begin_stop();
    }
    if (state.stopping && stop_done(state.stop_started, now))
        finish_stop(state.calls_hung_up);

    // 4. An error of the wait: nothing is served.
    if (result < 0) {
        if (error != EINTR && error != EBADF && error != ETIMEDOUT)
            PBX_LOG(fac_general, 4, "select returns error %d", format_arg_int(error));
        return;
    }
    // 5. Nothing ready: count the idle waits (30 s, 60 s ... at 10 s each).
    if (result == 0) {
        if (state.timeouts >= 60 && state.timeouts % 60 == 0)
            PBX_LOG(fac_general, 8, "HTTP/NTP/SNMP client waited for %d s",
                    format_arg_int64(int64_t(state.timeouts + 1) / 2));
        state.timeouts++;
        return;
    }

    // 6. Serve, in the order of the set.
    state.timeouts = 0;
    str data;
    ip_address source;
    for (udp_socket& s : snmp_sockets) {
        if (!set.is_readable(s.get_fd()))
            continue;
        s.receive(data, source);
        if (data.length() >= 5 && address_allowed(source, access_list_other))
            stat_snmp.add(1, now);
        snmp_handle_packet(s, data, source);
    }
    for (udp_socket& s : syslog_sockets) {
        if (!set.is_readable(s.get_fd()))
            continue;
        s.receive(data, source);
        receive_syslog_message(source, data);
    }
    for (udp_socket* s : {&ntp_socket4, &ntp_socket6}) {
        if (!set.is_readable(s->get_fd()))
            continue;
        s->receive(data, source);
        if (!data.is_empty()) {
            stat_ntp.add(1, now);
            ntp_handle_request(*s, data, source);
        }
    }
    if (set.is_readable(loopback_receive_socket.get_fd())) {
        loopback_receive_socket.receive(data, source);
        handle_dns_response(data);
    }
    for (udp_socket& s : tftp_sockets) {
        if (!set.is_readable(s.get_fd()))
            continue;
        s.receive(data, source);
        if (address_allowed(source, access_list_other)) {
            stat_tftp.add(1, now);
            tftp_on_listener_packet(s, data, source);
        }
    }
    // One transfer per pass; the others wait for a later one.
    for (tftp_transfer& t : tftp_transfers) {
        if (!set.is_readable(t.socket.get_fd()))
            continue;
        t.socket.receive(data, source);
        if (address_allowed(source, access_list_other)) {
            stat_tftp.add(1, now);
            // May remove the transfer: the walk ends here either way.
            tftp_on_transfer_packet(t, data, source);
        }
        break;
    }
    for (auto& [index, s] : sip_udp_sockets) {
        // A kept send error wakes the wait as POLLERR: it must be taken,
        // or every wait would return at once. Without POLLERR the error
        // queue is empty and is not asked.
        const bool readable = set.is_readable(s.get_fd());
        if (set.has_error(s.get_fd())) {
            ip_address unreachable;
            while (s.take_unreachable(unreachable))
                fail_requests_to_unreachable(unreachable);
        }
        if (!readable)
            continue;
        // Batches of datagrams until one comes back short: the queue was
        // empty then, and the next wait reports what arrives later.
        bool more = true;
        while (more) {
            more = s.receive_batch(state.batch);
            for (int i = 0; i < state.batch.count; i++) {
                data = state.batch.data(i);
                if (state.stopping && !sip_allowed_while_stopping(data))
                    continue;
                const ip_address& from = state.batch.source(i);
                stat_sip_all.add(1, now);
                stat_sip_udp.add(1, now);
                const ip_address local = s.get_local_address_for(from.ip);
                receive_sip_udp(index, data, from, local);
            }
        }
    }
    if (set.is_readable(dhcp_monitor_socket.get_fd())) {
        dhcp_monitor_socket.receive(data, source);
        dhcp_handle_packet(data);
    }
    mongodb_serve(set, now);
    serve_mariadb_connections(set);
    serve_connections(set, now);
    ctrl_run_mutex.must_own("run_server", 5);
    for (listen_port& l : listener_list) {
        if (state.stopping || !set.is_readable(l.get_fd()))
            continue;
        resource_usage_scope scope("HTTP fork");
        accept_connection(l);
        stat_tcp_syn.add(1, now);
    }
    sip_clients_serve(set, now);
    serve_web_clients(set);
    plain_clients_serve(set, now);
    smtp_clients_serve(set, now);
    serve_pms_links(set);
}

namespace {

void add_port(str& list, const char* protocol, const str& address_port)
{
    list.append(list.is_empty() ? " " : ", ");
    list.append(str(protocol));
    list.append_char(' ');
    list.append(address_port);
}

// "address:port", the address bracketed when it is IPv6.
str listener_address(const listen_port& l)
{
    const str address = l.get_address().is_empty() ? str("0.0.0.0") : ip_to_string(l.get_address(), true);
    return format("%s:%d", format_arg_str(address), format_arg_int(l.get_port()));
}

const char* listener_protocol(const listen_port& l)
{
    switch (l.kind) {
    case listener_web:
        return l.secure ? "HTTPS" : "HTTP";
    case listener_ldap:
        return l.secure ? "LDAPS" : "LDAP";
    case listener_sip:
        return l.secure ? "SIP/TLS" : "SIP/TCP";
    case listener_ftp:
    case listener_ftp_data:
        return "FTP";
    default:
        PBX_LOG(fac_general, 2, "Listener of unknown kind %d", format_arg_int(l.kind));
        return "TCP";
    }
}

}  // namespace

str serving_line(const str& working_folder)
{
    str ports;
    for (const auto& [index, s] : sip_udp_sockets)
        if (s.is_open())
            add_port(ports, "SIP/UDP", s.get_local_address().to_string());
    for (const listen_port& l : listener_list)
        if (l.get_fd() >= 0)
            add_port(ports, listener_protocol(l), listener_address(l));
    for (const udp_socket& s : snmp_sockets)
        if (s.is_open())
            add_port(ports, "SNMP/UDP", s.get_local_address().to_string());
    for (const udp_socket& s : syslog_sockets)
        if (s.is_open())
            add_port(ports, "syslog/UDP", s.get_local_address().to_string());
    for (const udp_socket& s : tftp_sockets)
        if (s.is_open())
            add_port(ports, "TFTP/UDP", s.get_local_address().to_string());
    for (const udp_socket* s : {&ntp_socket4, &ntp_socket6})
        if (s->is_open())
            add_port(ports, "NTP/UDP", s->get_local_address().to_string());
    if (dhcp_monitor_socket.is_open())
        add_port(ports, "DHCP/UDP", dhcp_monitor_socket.get_local_address().to_string());
    if (ports.is_empty())
        ports = str(" no port");
    return format("Serving on%s; working folder %s", format_arg_str(ports), format_arg_str(working_folder));
}

void run_server()
{
    open_ntp_sockets();
    // A restart request of the previous run is not carried into this one.
    ctrl_write_registry(setting::reboot_event, str(), true);
    csta_init_session_table();
    without_stop_signals(start_threads);
    init_trunks();
    ctrl_run_mutex.lock("run_server", 1);

    // The interface addresses, ascending and without duplicates.
    std::set<str> addresses;
    for (const auto& [name, address] : get_system_ip_addresses())
        addresses.insert(address);
    str address_text;
    for (const str& address : addresses) {
        if (!address_text.is_empty())
            address_text.append_char(' ');
        address_text.append(address);
    }
    send_start_report(address_text);

    replicate_domains();
    // Before any packet is read: a phone that calls or is called at once
    // finds its record.
    restore_saved_registrations();
    start_keep_alive(10);
    start_performance_probe();
    http_set_port();
    set_snmp_port();
    set_syslog_port();
    set_tftp_port();
    set_sip_udp_ports();
    open_dhcp_monitor_socket();
    open_udp_socket_pair();
    start_maintenance_timers();
    start_pms_links();

    char folder[1024];
    const str working_folder = getcwd(folder, sizeof folder) ? str(folder) : str(".");
    PBX_LOG(fac_general, 1, "%s", format_arg_str(serving_line(working_folder)));

    main_loop_state state;
    // The packets a pass received are dispatched by the next pass's flush on
    // this thread when the server half is free (srv_bridge.h).
    nastel_flush_runs_drains();
    const int huge_code_mib = map_code_in_huge_pages();
    if (huge_code_mib > 0)
        PBX_LOG(fac_general, 8, "%d MiB of program code in huge pages", format_arg_int(huge_code_mib));
    // The console lines of a pass leave in one write, before its wait.
    set_log_console_batching(true);
    for (;;)
        main_loop_pass(state, main_loop_wait_ms);
}
