// The media clock with busy ports: every port is fed two PCMU frames per
// packet interval through a relay slot and sends one 20 ms packet to a
// loopback socket (nobody reads it; the kernel drops what overflows). One
// iteration is one packet interval (two ticks); items are packets sent.
#include <benchmark/benchmark.h>

#include <vector>

#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);

void drop_events()
{
    event_queue.mutex.lock("drop_events", 1);
    event_queue.events.clear();
    event_queue.mutex.unlock("drop_events", 2);
}

void busy_ports(benchmark::State& state)
{
    create_call_ports();
    for (int i = 0; i < registry_setting_count; i++)
        srv_store_setting(i, str(setting_slot(i).default_value));
    const int count = int(state.range(0));
    udp_socket sink;
    sink.open(0, loopback4, false);
    // The feeding port is only a number on the slots.
    const int feeder = call_port_count + 1;
    const str frame(char(0x55), 80);
    std::vector<call_port*> ports;
    for (int i = 0; i < count; i++) {
        const str call_id = str("rtp-bench-") + str(int64_t(i), 6);
        const int n = allocate_call_port(call_id, str("t"));
        if (n < 0) {
            state.SkipWithError("no port");
            return;
        }
        call_port& p = *get_call_port(n);
        setup_call_port(p, call_id);
        p.rtp_socket_v4.open(0, loopback4, false);
        p.ptime = 20;
        p.send_codec = codec_pcmu;
        p.remote_payloads.set(0, codec_pcmu);
        p.local_ice_pwd.clear();
        p.srtp_send_key.clear();
        p.sdp_destination = ip_address(loopback4, sink.get_local_port());
        update_rtp_destination(p);
        take_relay_slot(p, feeder, 0);
        p.sending = true;
        ports.push_back(&p);
    }
    int64_t sent_before = 0;
    for (call_port* p : ports)
        sent_before += p->packets_sent;
    for (auto _ : state) {
        for (call_port* p : ports) {
            add_audio(*p, feeder, 0, codec_pcmu, frame);
            add_audio(*p, feeder, 0, codec_pcmu, frame);
        }
        next_rtp_batch();
        next_rtp_batch();
    }
    int64_t sent = 0;
    for (call_port* p : ports)
        sent += p->packets_sent;
    state.SetItemsProcessed(sent - sent_before);
    media_clock_timer.clear();
    media_clock_due.reset();
    for (call_port* p : ports)
        erase_call_port(p->index);
    drop_events();
}

}  // namespace

BENCHMARK(busy_ports)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
