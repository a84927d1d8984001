// The device protocols of the connection server on arbitrary bytes: tunnel
// PDUs and their elements and addresses, CSTA framing on a connection
// without a socket (what it sends goes nowhere), FTP command lines, the MAC
// address of a user agent and the parameters of an XML action. The first
// byte picks a piece size. Nothing may crash, read past a buffer or loop;
// every input kept must shrink or stay bounded.
#include <cstddef>
#include <cstdint>

#include "core/str.h"
#include "services/provisioning/pnp_requester.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "web/csta/csta_tcp.h"
#include "web/ftp/ftp_server.h"
#include "web/http/xml_actions.h"
#include "web/tunnel/connection_tunnel.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const str bytes(reinterpret_cast<const char*>(data), int(size));
    (void)mac_from_user_agent(bytes, 0);
    (void)mac_from_user_agent(bytes, ':');
    (void)ajax_parameters(bytes);

    str buffer = bytes;
    int type = 0;
    str value;
    while (tunnel_next_pdu(buffer, type, value)) {
        int tag = 0;
        str element;
        while (tunnel_next_pdu(value, tag, element))
            (void)tunnel_read_address(element);
    }
    if (buffer.length() > int(size))
        __builtin_trap();

    ctrl_run_mutex.lock("fuzz_device_protocols", 1);
    {
        const int piece = 1 + data[0] % 64;
        tcp_connection csta;
        csta.kind = connection_csta;
        tcp_connection ftp;
        ftp.kind = connection_ftp;
        for (int at = 1; at < int(size); at += piece) {
            const int n = at + piece <= int(size) ? piece : int(size) - at;
            csta.input.append(bytes.substr(at, n));
            csta_tcp_input(csta);
            ftp.input.append(bytes.substr(at, n));
            // One line per call, as input arrives.
            ftp_on_input(ftp);
            if (csta.input.length() > int(size) || ftp.input.length() > int(size))
                __builtin_trap();
        }
        auto it = ftp.params.find(str("socket"));
        if (it != ftp.params.end())
            remove_ftp_data_listener(it->second.to_int());
    }
    ctrl_run_mutex.unlock("fuzz_device_protocols", 2);
    return 0;
}
