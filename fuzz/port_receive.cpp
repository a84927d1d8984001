// Datagrams on a call port's RTP socket as any peer may send them: the
// sorting by first bytes, the RTP header walk (CSRCs, extension), SSRC
// following, SRTP, RFC 4733 events, decoding for local consumers and the
// relay to a pass-through, a transcoding and an event-generating
// destination. The first input byte picks the port's modes; the rest is a
// sequence of datagrams, each led by a 2-byte length and a byte that moves
// the source and the clock.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/codec_table.h"
#include "media/port_receive.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

const str loopback("\x7f\x00\x00\x01", 4);

call_port& prepare(int index, const char* call_id)
{
    call_port& p = *get_call_port(index);
    if (!p.is_free())
        erase_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    p.ptime = 20;
    p.srtp_send_key.clear();
    p.remote_payloads.set(0, codec_pcmu);
    p.remote_payloads.set(3, codec_gsm);
    p.remote_payloads.set(8, codec_pcma);
    p.remote_payloads.set(9, codec_g722);
    p.remote_payloads.set(18, codec_g729);
    p.remote_payloads.set(96, codec_g726_32);
    p.remote_payloads.set(97, codec_opus);
    p.remote_payloads.set(101, codec_telephone_event);
    p.rtp_socket_v4.set_destination(ip_address(loopback, 9));
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        init_codec_table();
        for (int i = 0; i < registry_setting_count; i++)
            srv_store_setting(i, str(setting_slot(i).default_value));
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    srv_run_mutex.lock("fuzz", 1);
    const uint8_t modes = data[0];
    call_port& a = prepare(900, "fuzz-a");
    call_port& b = prepare(901, "fuzz-b");
    call_port& c = prepare(902, "fuzz-c");
    b.pass_through = 1;
    b.send_codec = codec_pcmu;
    b.strict_codec = (modes & 0x40) != 0;
    c.wants_generated_events = true;
    a.video_payload_types.insert(100);
    a.detect_inband_dtmf = (modes & 1) != 0;
    a.detect_tones = (modes & 2) != 0;
    a.proxy_mode = (modes & 4) != 0;
    if (modes & 8) {
        a.srtp_receive_key = str('k', 30);
        a.crypto_suite = str((modes & 0x80) ? "AES_CM_128_HMAC_SHA1_32" : "AES_CM_128_HMAC_SHA1_80");
    }
    if (modes & 0x10)
        a.event_payload_type = 101;
    if (modes & 0x20)
        a.zrtp_passthrough = true;
    add_rtp_dest(a, b.index);
    add_rtp_dest(a, c.index);
    add_listener(a, c.index);

    int64_t ms = 0;
    size_t at = 1;
    while (at + 3 <= size) {
        const size_t length = size_t(data[at]) << 8 | data[at + 1];
        const uint8_t step = data[at + 2];
        at += 3;
        const size_t n = length < size - at ? length : size - at;
        const str packet(reinterpret_cast<const unsigned char*>(data + at), int(n));
        at += n;
        ms += step & 0x7f;
        const ip_address source(loopback, 40000 + (step >> 7));
        on_rtp(a, packet, source, time_ns(1000000000LL + ms * 1000000LL));
        if (a.jitter.jitter_count > 4 || a.ignored_packets > 100)
            abort();
    }
    for (int i = 900; i <= 902; i++)
        erase_call_port(i);
    srv_run_mutex.unlock("fuzz", 2);
    return 0;
}
