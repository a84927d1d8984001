// The control main loop's passes per second while 1000 idle TCP connections
// are open: each pass rebuilds the poll set from every collection, polls,
// and walks the connections, so the cost grows with their number. The
// connections are accepted through the loop itself from a SIP listener on
// loopback.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <vector>

#include "app/main_loop.h"
#include "core/log.h"
#include "net/listeners.h"
#include "net/tcp_socket.h"
#include "system/registry.h"
#include "net/connection/tcp_connection.h"

namespace {

const str loopback4 = str("\x7f\x00\x00\x01", 4);

void main_loop_idle_connections(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t(2 * count + 100)) {
        state.SkipWithError("not enough descriptors");
        return;
    }
    logging_active = false;
    registry_assign_defaults();
    ctrl_write_registry(setting::http_threads, str(count + 100, 0), false);
    ctrl_write_registry(setting::blacklist_conthres, str("1000000"), false);
    for (int index : {setting::ip_http_port, setting::ip_https_port, setting::ip_ldap_port, setting::ip_ldaps_port,
                      setting::ip_sip_tls_port, setting::ip_ftp_port, setting::ip_sip_udp_port, setting::ip_snmp_port,
                      setting::ip_syslog_port, setting::ip_tftp_port})
        ctrl_write_registry(index, str(), false);
    ctrl_write_registry(setting::ip_sip_tcp_port, str("127.0.0.1:0"), false);
    // Port 0 is refused as a listener entry (it becomes 80): open the
    // listener directly instead, as the FTP data ports are.
    listen_port& listener = listener_list.emplace_back();
    listener.kind = listener_sip;
    if (!listener.open(0, loopback4)) {
        state.SkipWithError("no loopback listener");
        return;
    }
    listener.set_backlog(128);
    main_loop_state loop;
    std::vector<tcp_socket> clients(static_cast<size_t>(count));
    // A pass accepts one connection per readable listener.
    for (int i = 0; i < count; i++) {
        clients[size_t(i)].connect(ip_address(loopback4, listener.get_port()), true);
        main_loop_pass(loop, 100);
    }
    for (int i = 0; i < 100 && int(connection_map.size()) < count; i++)
        main_loop_pass(loop, 10);
    if (int(connection_map.size()) != count) {
        state.SkipWithError("not every connection was accepted");
        return;
    }
    for (auto _ : state)
        main_loop_pass(loop, 0);
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = static_cast<double>(connection_map.size());
    connection_map.clear();
    listener_list.clear();
}
BENCHMARK(main_loop_idle_connections)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
