#include "media/fax/fax_start.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "server/settings.h"
#include "sip/message.h"
#include "sip/port_dialog.h"
#include "sip/port_offer.h"
#include "system/settings_table.h"

namespace {

constexpr int t38_port_tries = 10;

str station_identity_of(const call_port& port)
{
    const str name = port.local_party.get_display_name();
    return name.is_empty() ? port.local_party.get_uri().get_user_or_number() : name;
}

// The T.38 socket of the port; false when none could be bound.
bool prepare_t38_media(call_port& port)
{
    if (srv_read_registry(setting::t38_newport) == "true") {
        const str bind = port.rtp_socket_v6.is_open() && !port.rtp_socket_v4.is_open() ? ipv6_any : ipv4_any;
        udp_socket& socket = bind.length() == 16 ? port.t38_socket_v6 : port.t38_socket_v4;
        for (int attempt = 0; attempt < t38_port_tries; attempt++) {
            const uint32_t p = random_rtp_port(port.rtp_port_begin, port.rtp_port_end);
            if (socket.open(int(p), bind, false)) {
                socket.set_tos(port.tos);
                port.t38_local = ip_address(str(), int(p));
                return true;
            }
        }
        return false;
    }
    // The port's own media port carries T.38 from now on: its audio ends
    // with the switch.
    if (port.rtp_port == 0 && allocate_ports(port) == 0)
        return false;
    port.t38_socket_v4.take(port.rtp_socket_v4);
    port.t38_socket_v6.take(port.rtp_socket_v6);
    port.t38_local = ip_address(str(), int(port.rtp_port));
    return port.t38_socket_v4.is_open() || port.t38_socket_v6.is_open();
}

// A re-INVITE whose description holds the one T.38 medium.
void offer_t38(call_port& port)
{
    sdp_record offer = port.local_sdp;
    offer.session_version = str_increment_number(offer.session_version);
    offer.media.clear();
    sdp_media image;
    image.media_type = "image";
    image.port = str(port.t38_local.port, 0);
    image.protocol = "udptl";
    image.formats.push_back(str("t38"));
    const str lines = t38_media_lines();
    for (int i = 0;; i++) {
        const str line = lines.word(i, str("\r\n"));
        if (line.is_empty())
            break;
        image.lines.push_back(line);
    }
    offer.media.push_back(image);
    port.local_sdp = offer;
    sip_message request = build_offer_request(port, offer);
    if (request.method.is_empty()) {
        PBX_LOG_DOMAIN(fac_media, 4, port.log_domain, "Port %d: No T.38 offer before the call is answered",
                       format_arg_int(port.index));
        return;
    }
    port.offer_state = offer_state_on_send(port.offer_state, port.state_code);
    port.local_sdp.type = local_sdp_type(port.offer_state);
    send_port_request(port, request);
}

}  // namespace

str t38_media_lines()
{
    return str("a=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\na=T38FaxRateManagement:transferredTCF\r\n"
               "a=T38FaxMaxBuffer:262\r\na=T38FaxMaxDatagram:176\r\na=T38FaxUdpEC:t38UDPRedundancy\r\n");
}

void start_fax(call_port& port, const str& file, bool, bool t38)
{
    const str identity = station_identity_of(port);
    port.fax.t38 = t38;
    if (!port.fax.is_idle()) {
        PBX_LOG_DOMAIN(fac_media, 6, port.log_domain, "Port %d: Set FAX filename to %s ", format_arg_int(port.index),
                       format_arg_str(file));
        port.fax.station_identity = identity;
        port.fax.file = file;
        return;
    }
    port.fax.station_identity = identity;
    port.fax.file = file;
    if (!t38)
        return;
    if (!prepare_t38_media(port)) {
        PBX_LOG_DOMAIN(fac_media, 1, port.log_domain, "Port %d: Could not allocate T38 port!",
                       format_arg_int(port.index));
        return;
    }
    port.ptime = 20;
    port.ptime_text = "20";
    port.fax_flag = true;
    offer_t38(port);
    port.fax.started = true;
}
