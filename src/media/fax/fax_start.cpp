#include "media/fax/fax_start.h"

#include <utility>

#include "core/hooks.h"
#include "core/ip_address.h"

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/rtp_send.h"
#include "system/srv_registry.h"
#include "system/settings_table.h"

int fax_file_counter = 1;

namespace {

constexpr int t38_port_tries = 10;

}  // namespace

str station_identity_of(const call_port& port)
{
    const str name = port.local_party.get_display_name();
    return name.is_empty() ? port.local_party.get_uri().get_user_or_number() : name;
}

bool prepare_t38_media(call_port& port)
{
    if (srv_registry_cell(setting::t38_newport) == "true") {
        const str bind = port.rtp_socket_v6.is_open() && !port.rtp_socket_v4.is_open() ? ipv6_any : ipv4_any;
        udp_socket& socket = bind.length() == 16 ? port.t38_socket_v6 : port.t38_socket_v4;
        for (int attempt = 0; attempt < t38_port_tries; attempt++) {
            const uint32_t p = random_rtp_port(port.rtp_port_begin, port.rtp_port_end);
            if (socket.open(int(p), bind, false)) {
                media_port_sockets_changed(port.index);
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
    media_port_sockets_changed(port.index);
    port.t38_local = ip_address(str(), int(port.rtp_port));
    return port.t38_socket_v4.is_open() || port.t38_socket_v6.is_open();
}

sdp_record t38_description(const call_port& port)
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
    return offer;
}

bool set_t38_destination(call_port& port, const sdp_record& sdp)
{
    for (const sdp_media& m : sdp.media) {
        if (m.media_type != "image" || !m.protocol.equals_nocase("udptl"))
            continue;
        str address = sdp.connection_address;
        for (const str& line : m.lines)
            if (line.left(2) == "c=")
                address = line.substr_from(2).field(2, ' ');
        const str bytes = is_address_literal(address.trim(str(" "))) ? parse_ip(address.trim(str(" "))) : str();
        const str digits = m.port.trim(str(" "));
        const int number = digits.is_digits() && digits.length() <= 5 ? digits.to_int() : 0;
        if (bytes.is_empty() || number <= 0 || number > 65535)
            return false;
        const ip_address destination(bytes, number);
        // A remote that moves its T.38 end starts the procedure again.
        if (!(destination == port.t38_destination))
            port.fax.restart();
        port.t38_destination = destination;
        udp_socket& socket = bytes.length() == 16 ? port.t38_socket_v6 : port.t38_socket_v4;
        socket.set_destination(port.t38_destination);
        return true;
    }
    return false;
}

namespace {

// A re-INVITE whose description holds the one T.38 medium.
void offer_t38(call_port& port)
{
    const sdp_record offer = t38_description(port);
    port.local_sdp = offer;
    if (!hooks::port_send_offer(port, offer))
        PBX_LOG_DOMAIN(fac_media, 4, port.log_domain, "Port %d: No T.38 offer before the call is answered",
                       format_arg_int(port.index));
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
        port.fax.set_identity_and_file(identity, file);
        return;
    }
    port.fax.file_name = file;
    // Without T.38 the fax comes over the call's audio.
    if (!t38) {
        if (!port.audio_fax)
            port.audio_fax = std::make_unique<audio_fax>();
        port.audio_fax->start(identity, file, port.log_domain, port.index);
        return;
    }
    if (!prepare_t38_media(port)) {
        PBX_LOG_DOMAIN(fac_media, 1, port.log_domain, "Port %d: Could not allocate T38 port!",
                       format_arg_int(port.index));
        return;
    }
    port.fax.set_port(port.index);
    port.fax.set_identity_and_file(identity, file);
    port.ptime = 20;
    port.ptime_text = "20";
    port.fax_flag = true;
    port.audio_sdp = port.local_sdp;
    offer_t38(port);
    port.fax.started = true;
    media_clock_port_ready(port);
}

bool fall_back_to_audio_fax(call_port& port)
{
    // Only our own offer to receive a fax over T.38 that no answer took.
    if (!port.fax.started || !port.fax.t38 || port.fax.has_more_pages() || !port.t38_destination.is_empty() ||
        port.audio_sdp.media.empty())
        return false;
    PBX_LOG_DOMAIN(fac_media, 4, port.log_domain, "Port %d: T.38 refused, receiving the FAX over the audio",
                   format_arg_int(port.index));
    // The call's media stay as they were: the audio socket comes back (it
    // carried T.38 unless the switch had sockets of its own).
    if (!port.rtp_socket_v4.is_open() && !port.rtp_socket_v6.is_open()) {
        port.rtp_socket_v4.take(port.t38_socket_v4);
        port.rtp_socket_v6.take(port.t38_socket_v6);
    } else {
        port.t38_socket_v4.close();
        port.t38_socket_v6.close();
    }
    media_port_sockets_changed(port.index);
    port.t38_local.clear();
    const str version = port.local_sdp.session_version;
    port.local_sdp = port.audio_sdp;
    port.local_sdp.session_version = version;
    port.audio_sdp.reset();
    port.fax_flag = false;
    const str file = port.fax.file_name;
    port.fax.reset();
    start_fax(port, file, false, false);
    media_clock_port_ready(port);
    return true;
}

bool answer_t38_offer(call_port& port, const sdp_record& offer)
{
    PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, "Port %d: T38 offer triggers FAX", format_arg_int(port.index));
    if (!prepare_t38_media(port)) {
        PBX_LOG_DOMAIN(fac_media, 1, port.log_domain, "Port %d: Could not allocate T38 port!",
                       format_arg_int(port.index));
        return false;
    }
    set_t38_destination(port, offer);
    port.ptime = 20;
    port.ptime_text = "20";
    port.fax_flag = true;
    port.local_sdp = t38_description(port);
    port.fax.set_port(port.index);
    // A fax offered by the remote goes to a file numbered through the life
    // of the process; a number whose file an earlier run left is skipped,
    // so that no received fax is written over.
    str file = format("fax-%d.pdf", format_arg_int(fax_file_counter++));
    while (file_exists(file))
        file = format("fax-%d.pdf", format_arg_int(fax_file_counter++));
    port.fax.set_identity_and_file(station_identity_of(port), file);
    port.fax.t38 = true;
    port.fax.started = true;
    media_clock_port_ready(port);
    return true;
}
