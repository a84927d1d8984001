// The relay of received RTP with busy ports, as the RTP thread runs it: a
// 172-byte PCMU packet arrives on each port's socket, is read, goes through
// the receive path and is relayed to the next port of a ring, which sends
// it to a loopback sink (nobody reads it; the kernel drops what overflows).
// Mode 0: pass-through (the payload under the destination's own header).
// Mode 1: PCMU to G.722: the frames are queued and the destination's media
// clock decodes and encodes one packet interval per packet.
//
// One iteration is one packet on every busy port; items are relayed
// packets. "cpu_s_per_1000" is the relaying thread's CPU time per 1000
// packets (socket reads and sends included, the test sender excluded), the
// figure bench/rtp_relay_compare.sh sets beside rtpengine's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <vector>

#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/codec_table.h"
#include "media/port_receive.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void drop_events()
{
    event_queue.mutex.lock("drop_events", 1);
    event_queue.events.clear();
    event_queue.mutex.unlock("drop_events", 2);
}

void raise_file_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

str pcmu_packet(uint16_t seq, uint32_t ssrc)
{
    str p;
    unsigned char* h = p.writable(172);
    h[0] = 0x80;
    h[1] = 0;
    h[2] = uint8_t(seq >> 8);
    h[3] = uint8_t(seq);
    const uint32_t ts = uint32_t(seq) * 160;
    h[4] = uint8_t(ts >> 24);
    h[5] = uint8_t(ts >> 16);
    h[6] = uint8_t(ts >> 8);
    h[7] = uint8_t(ts);
    h[8] = uint8_t(ssrc >> 24);
    h[9] = uint8_t(ssrc >> 16);
    h[10] = uint8_t(ssrc >> 8);
    h[11] = uint8_t(ssrc);
    for (int i = 12; i < 172; i++)
        h[i] = uint8_t(0x80 + (i * 7 + seq) % 64);
    return p;
}

void relay_ports(benchmark::State& state)
{
    raise_file_limit();
    create_call_ports();
    init_codec_table();
    for (int i = 0; i < registry_setting_count; i++)
        srv_store_setting(i, str(setting_slot(i).default_value));
    const bool transcode = state.range(0) == 1;
    const int count = int(state.range(1));
    // A single busy port still needs a destination: the ring has at least two.
    const int ring = count < 2 ? 2 : count;
    srv_run_mutex.lock("relay_ports", 1);
    udp_socket sink, sender;
    sink.open(0, loopback4, false);
    sender.open(0, loopback4, false);
    std::vector<call_port*> ports;
    for (int i = 0; i < ring; i++) {
        const str call_id = str("relay-bench-") + str(int64_t(i), 6);
        const int n = allocate_call_port(call_id, str("t"));
        if (n < 0) {
            srv_run_mutex.unlock("relay_ports", 2);
            state.SkipWithError("no port");
            return;
        }
        call_port& p = *get_call_port(n);
        p.index = n;
        setup_call_port(p, call_id);
        if (!p.rtp_socket_v4.open(0, loopback4, false)) {
            srv_run_mutex.unlock("relay_ports", 2);
            state.SkipWithError("no socket");
            return;
        }
        p.send_v6 = false;
        p.ptime = 20;
        p.local_ice_pwd.clear();
        p.srtp_send_key.clear();
        p.remote_payloads.set(0, codec_pcmu);
        p.remote_payloads.set(9, codec_g722);
        p.rtp_destination = ip_address(loopback4, sink.get_local_port());
        p.rtp_socket_v4.set_destination(p.rtp_destination);
        p.send_codec = transcode ? codec_g722 : codec_pcmu;
        p.strict_codec = transcode;
        p.pass_through = transcode ? 0 : 1;
        ports.push_back(&p);
    }
    for (int i = 0; i < ring; i++)
        add_rtp_dest(*ports[size_t(i)], ports[size_t((i + 1) % ring)]->index);
    std::vector<ip_address> targets;
    for (call_port* p : ports)
        targets.emplace_back(loopback4, p->rtp_socket_v4.get_local_port());

    unsigned char buffer[2048];
    str datagram;
    ip_address source;
    uint16_t seq = 1;
    int64_t relayed = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < count; i++) {
            sender.set_destination(targets[size_t(i)]);
            sender.send(pcmu_packet(seq, 0x1000u + uint32_t(i)));
        }
        seq++;
        state.ResumeTiming();
        const double begin = thread_cpu_seconds();
        const time_ns now = time_ns::now();
        for (int i = 0; i < count; i++) {
            call_port& p = *ports[size_t(i)];
            if (!p.rtp_socket_v4.receive_into(datagram, source, buffer, int(sizeof buffer)))
                continue;
            on_rtp(p, datagram, source, now);
            relayed++;
            if (transcode)
                send_rtp(*ports[size_t((i + 1) % ring)]);
        }
        cpu += thread_cpu_seconds() - begin;
    }
    state.SetItemsProcessed(relayed);
    state.counters["cpu_s_per_1000"] = relayed > 0 ? 1000.0 * cpu / double(relayed) : 0.0;
    state.counters["pkt_per_cpu_s"] = cpu > 0 ? double(relayed) / cpu : 0.0;
    media_clock_timer.clear();
    media_clock_due.reset();
    for (call_port* p : ports)
        erase_call_port(p->index);
    srv_run_mutex.unlock("relay_ports", 2);
    drop_events();
}

}  // namespace

BENCHMARK(relay_ports)
    ->ArgNames({"transcode", "ports"})
    ->Args({0, 1})
    ->Args({0, 100})
    ->Args({0, 1000})
    ->Args({1, 1})
    ->Args({1, 100})
    ->Args({1, 1000})
    ->Unit(benchmark::kMicrosecond);
