// Datagrams received per second on one UDP listener: a sender on loopback
// fills the socket's queue with SIP-sized datagrams, the listener reads
// until nothing is left, as the main loop drains a SIP UDP socket.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <string>

#include "net/udp_socket.h"

namespace {

const str loopback4 = str("\x7f\x00\x00\x01", 4);

void udp_receive_drain(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    const std::string payload(static_cast<size_t>(state.range(1)), 'x');
    udp_socket listener, sender;
    if (!listener.open(0, loopback4, false) || !sender.open(0, loopback4, false)) {
        state.SkipWithError("no loopback UDP");
        return;
    }
    // Room for a whole batch in the receive queue.
    int size = 8 << 20;
    setsockopt(listener.get_fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sender.set_destination(ip_address(loopback4, listener.get_local_port()));
    const str data(payload.data(), static_cast<int>(payload.size()));
    int64_t received = 0;
    int64_t lost = 0;
    str got;
    ip_address source;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < batch; i++)
            sender.send(data);
        state.ResumeTiming();
        int n = 0;
        while (listener.receive(got, source))
            n++;
        received += n;
        lost += batch - n;
    }
    state.SetItemsProcessed(received);
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(udp_receive_drain)->Args({256, 600})->Args({256, 1400})->UseRealTime();

// Sending and receiving together: the round of one datagram through the
// kernel and both sockets.
void udp_send_and_receive(benchmark::State& state)
{
    udp_socket listener, sender;
    if (!listener.open(0, loopback4, false) || !sender.open(0, loopback4, false)) {
        state.SkipWithError("no loopback UDP");
        return;
    }
    sender.set_destination(ip_address(loopback4, listener.get_local_port()));
    const str data(std::string(600, 'x').c_str());
    str got;
    ip_address source;
    int64_t received = 0;
    for (auto _ : state) {
        sender.send(data);
        while (listener.receive(got, source))
            received++;
    }
    state.SetItemsProcessed(received);
}
BENCHMARK(udp_send_and_receive);

} // namespace
