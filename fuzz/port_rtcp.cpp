// Datagrams on a call port's RTCP socket: SRTCP unprotection, the compound
// walk, sender reports with report blocks and the peer's XR blocks, with and
// without a latched source; then the report the port sends back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/call_port.h"
#include "media/port_rtcp.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    static call_port port;
    static const str peer_ssrc("\x5e\x5e\x01\x02", 4);
    static const str peer_key(char(0x33), 30);
    static const ip_address peer(str("\x7f\x00\x00\x01", 4), 7000);
    srv_run_mutex.lock("fuzz_port_rtcp", 1);
    const uint8_t mode = data[0];
    port.index = 1;
    port.ssrc = str("\x0a\x0b\x0c\x0d", 4);
    // The first byte picks SRTP, whether the source is latched and whether
    // the datagram's own SSRC is the followed one.
    port.remote_ssrc = (mode & 4) && size >= 9 ? str(reinterpret_cast<const char*>(data + 5), 4) : peer_ssrc;
    port.srtp_receive_key = (mode & 1) ? peer_key : str();
    port.crypto_suite = str("AES_CM_128_HMAC_SHA1_32");
    if (mode & 2)
        port.rtcp_source = peer;
    else
        port.rtcp_source.clear();
    const str packet(reinterpret_cast<const unsigned char*>(data + 1), static_cast<int>(size - 1));
    on_rtcp(port, packet, peer, time_ns(int64_t(mode) * 1000000));
    process_rtcp_sr(port, packet, uint64_t(1765000000000ull + mode));
    const str padded = get_rtcp_packet(packet);
    if (padded.length() % 4 != 0 || padded.length() < packet.length() || padded.length() > packet.length() + 3)
        abort();
    // Reports built from what was received: nothing is sent (no destination).
    port.packets_received++;
    send_rtcp_sr(port);
    if (port.last_sr_stamp.length() != 0 && port.last_sr_stamp.length() != 4)
        abort();
    srv_run_mutex.unlock("fuzz_port_rtcp", 2);
    return 0;
}
