#include "app/ntp_server.h"

#include "core/byte_order.h"
#include "app/maintenance.h"
#include "core/clock.h"
#include "net/interfaces.h"
#include "net/listeners.h"
#include "net/network_flags.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"

namespace {


// Seconds from 1900-01-01 (the NTP era) to 1970-01-01.
constexpr uint64_t ntp_unix_offset = 2208988800ULL;
constexpr int ntp_packet_size = 48;
constexpr int ntp_mode_client = 3;

} // namespace

udp_socket ntp_socket4;
udp_socket ntp_socket6;

void open_ntp_sockets()
{
    // One socket a family: the first entry of each family serves it.
    for (const ip_address& address : read_port_setting(ctrl_read_registry(setting::ip_ntp_port), "NTP")) {
        udp_socket& socket = address.ip.length() == 4 ? ntp_socket4 : ntp_socket6;
        if (!socket.is_open())
            socket.open(address.port, address.ip, true);
    }
}

str ntp_timestamp(uint64_t unix_ms)
{
    unsigned char out[8];
    store_be32(out, static_cast<uint32_t>(unix_ms / 1000 + ntp_unix_offset));
    // About 2^32 / 1000 per millisecond.
    store_be32(out + 4, static_cast<uint32_t>((unix_ms % 1000) * 4294967ULL));
    return str(reinterpret_cast<const char*>(out), 8);
}

str ntp_build_reply(const str& request, uint64_t unix_ms, const str& reference_address)
{
    if (request.length() < ntp_packet_size)
        return str();
    const unsigned char* in = request.bytes();
    if ((in[0] & 7) != ntp_mode_client)
        return str();

    unsigned char out[ntp_packet_size] = {};
    out[0] = 0x1C; // leap 0, version 3, mode 4 (server)
    out[1] = 2;    // stratum
    out[2] = 0;    // poll
    out[3] = 0xEE; // precision -18
    if (reference_address.length() == 4)
        for (int i = 0; i < 4; i++)
            out[12 + i] = reference_address.bytes()[i];
    else
        for (int i = 0; i < 4; i++)
            out[12 + i] = static_cast<unsigned char>("IPv6"[i]);
    // Clients match the answer to their request by its originate timestamp
    // and drop an answer whose originate timestamp is zero, so the request's
    // transmit timestamp is echoed there.
    for (int i = 0; i < 8; i++)
        out[24 + i] = in[40 + i];
    str now = ntp_timestamp(unix_ms);
    for (int i = 0; i < 8; i++) {
        out[32 + i] = now.bytes()[i];
        out[40 + i] = now.bytes()[i];
    }
    return str(reinterpret_cast<const char*>(out), ntp_packet_size);
}

void ntp_handle_request(udp_socket& socket, const str& data, const ip_address& source)
{
    resource_usage_scope scope("NTP server");
    if (data.length() < ntp_packet_size || (data.bytes()[0] & 7) != ntp_mode_client)
        return;
    str reply = ntp_build_reply(data, time_ms::now().value, get_ip_adr(source.ip));
    udp_socket* out = source.ip.length() == 16 ? &ntp_socket6 : &ntp_socket4;
    if (!out->is_open())
        out = &socket;
    out->set_destination(source);
    // A failed send is not reported: the client asks again.
    out->send(reply);
}
