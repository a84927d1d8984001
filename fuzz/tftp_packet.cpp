// Feeds arbitrary datagrams to the TFTP server: as a request on a listener
// without a socket, then to every transfer it started (from the transfer's
// peer and from a stranger), and as the blocks of a write transfer. Answers
// go nowhere; the transfers are dropped after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/str.h"
#include "core/ip_address.h"
#include "net/udp_socket.h"
#include "services/tftp/tftp_server.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000)
        return 0;
    const str packet(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    const ip_address peer(str("\x7f\x00\x00\x01", 4), 40000);
    const ip_address stranger(str("\x7f\x00\x00\x02", 4), 40001);
    ctrl_run_mutex.lock("fuzz_tftp_packet", 1);
    {
        udp_socket listener;
        tftp_on_listener_packet(listener, packet, peer);
        if (!tftp_transfers.empty())
            tftp_on_transfer_packet(tftp_transfers.front(), packet, stranger);
        if (!tftp_transfers.empty())
            tftp_on_transfer_packet(tftp_transfers.front(), packet, peer);
        tftp_transfers.clear();

        // A write transfer fed the input as its blocks.
        const str request = str(char(0), char(2)) + str("fuzz.bin") + str(char(0), 1) + str("octet") + str(char(0), 1);
        tftp_on_listener_packet(listener, request, peer);
        if (!tftp_transfers.empty()) {
            tftp_transfer& t = tftp_transfers.front();
            for (int at = 0; at + 4 <= packet.length() && !tftp_transfers.empty(); at += 516)
                tftp_on_transfer_packet(t, packet.substr(at, 516), peer);
            if (!tftp_transfers.empty() && tftp_transfers.front().received.length() > packet.length())
                abort();
        }
        tftp_transfers.clear();
    }
    ctrl_run_mutex.unlock("fuzz_tftp_packet", 2);
    return 0;
}
