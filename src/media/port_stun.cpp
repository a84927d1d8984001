#include "media/port_stun.h"

#include "core/byte_order.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/packet_capture.h"
#include "crypto/hash.h"
#include "net/stun.h"

namespace {

constexpr int stun_header_length = 20;

// RFC 8445 section 5.1.2.2: type preference of a peer-reflexive candidate.
constexpr uint32_t prflx_type_preference = 110;

str u32_bytes(uint32_t v)
{
    str out;
    append_be32(out, v);
    return out;
}

// The tie-breaker must stay the same for the whole ICE session and be
// unpredictable to others before it starts (RFC 8445 section 7.1.3): taken
// from the random local user fragment, which an ICE restart draws anew.
str ice_tie_breaker(const call_port& port)
{
    return sha256_digest(str("ice-tie-breaker:") + port.local_ice_ufrag).left(8);
}

}  // namespace

str stun_binding_answer(const str& request, const ip_address& source)
{
    if (request.length() < stun_header_length || stun_message_type(request) != stun_binding_request)
        return str();
    const str& address = source.ip;
    if (address.length() != 4 && address.length() != 16)
        return str();
    const int family = address.length() == 16 ? 2 : 1;
    const bool cookie = stun_has_magic_cookie(request);
    // The classic form (RFC 3489) has no cookie: its transaction id is all
    // 16 bytes after the length, and its clients know no XOR-MAPPED-ADDRESS.
    const str transaction_id = cookie ? request.substr(8, 12) : request.substr(4, 16);

    str attributes = stun_attribute(stun_attribute_mapped_address, stun_address_value(family, address, source.port));
    if (cookie)
        attributes.append(stun_attribute(stun_attribute_xor_mapped_address,
                                         stun_xor_address_value(family, address, source.port, transaction_id)));
    str answer;
    append_be16(answer, stun_binding_success);
    append_be16(answer, uint32_t(attributes.length()));
    if (cookie)
        answer.append(str("\x21\x12\xA4\x42", 4));
    answer.append(transaction_id);
    answer.append(attributes);
    return answer;
}

void on_stun(call_port& port, const str& packet, const ip_address& source, time_ns time)
{
    (void)time;
    // A peer with ICE credentials gets the checks of the RTP thread.
    if (!port.remote_ice_pwd.is_empty())
        return;
    // An ICE check (it names the credentials) that comes before the offer or
    // answer with them, such as a browser's first check racing its own
    // answer on the WebSocket, stays unanswered: an answer without
    // integrity fails the check for good, while silence makes the browser
    // send it again (RFC 8445 section 7.2.5.1).
    if (!stun_message(packet, true).attribute(stun_attribute_username).is_empty()) {
        PBX_LOG_DOMAIN(fac_sip, 9, port.log_domain, "Port %d: ICE check before the credentials, not answered",
                       format_arg_int(port.index));
        return;
    }
    const str answer = stun_binding_answer(packet, source);
    if (answer.is_empty())
        return;
    udp_socket& socket = source.ip.length() == 16 ? port.rtp_socket_v6 : port.rtp_socket_v4;
    if (!socket.is_open())
        return;
    // The answer goes where the request came from, which need not be the
    // media destination; the destination is put back for the media.
    const ip_address destination = socket.get_destination();
    socket.set_destination(source);
    socket.send(answer);
    socket.set_destination(destination);
    port.packets_sent++;
    port.octets_sent += uint32_t(answer.length() - 12);
    if (port.capture_level > 0)
        pcap_add_rtp(port, answer, socket.get_local_address(), source);
    PBX_LOG_DOMAIN(fac_sip, 9, port.log_domain, "Port %d: STUN binding answered for %s", format_arg_int(port.index),
                   format_arg_ip(source));
}

str make_ice_check(const call_port& port, const stun_message& peer_check)
{
    stun_message check(stun_binding_request, str(), true);
    str user = port.remote_ice_ufrag;
    user.append_cstr(":");
    user.append(port.local_ice_ufrag);
    *check.slot(stun_attribute_username) = user;

    const uint32_t priority = (prflx_type_preference << 24) + (uint32_t(65535) << 8) + uint32_t(256 - 1);
    check.extra_attributes = stun_attribute(stun_attribute_priority, u32_bytes(priority));
    // The peer's role decides ours; only the controlling agent nominates.
    const bool controlling = !peer_check.attribute(stun_attribute_ice_controlled).is_empty();
    if (controlling)
        *check.slot(stun_attribute_use_candidate) = str("use-candidate");
    check.extra_attributes.append(stun_attribute(
        controlling ? stun_attribute_ice_controlling : stun_attribute_ice_controlled, ice_tie_breaker(port)));
    check.set_integrity_key(port.remote_ice_pwd);
    check.set_fingerprint();
    return check.encode();
}
