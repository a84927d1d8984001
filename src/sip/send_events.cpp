#include "sip/send_events.h"

#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"
#include "server/tlv_message.h"

namespace {

// The elements every form starts with.
str head(int domain, int call_port, int media_port)
{
    str e;
    if (call_port >= 0 && call_port < 1024)
        e.append(tlv_encode_int(send_tag_call_port, call_port));
    if (domain != 0)
        e.append(tlv_encode_int(send_tag_domain, domain));
    if (media_port > 0)
        e.append(tlv_encode_int(send_tag_media_port, media_port));
    return e;
}

void add_destination(str& e, const ip_address& destination)
{
    e.append(tlv_encode(send_tag_address, destination.ip));
    e.append(tlv_encode_int(send_tag_port, destination.port));
}

void post(const str& elements)
{
    out_post(tlv_encode(evt_send_sip_packet, elements));
}

}  // namespace

[[gnu::weak]] void out_send_sip_on_connection(int domain, int call_port, const str& connection, const str& packet,
                                const str& cseq_method, int media_port, bool trusted, const str& call_id,
                                const str& number, const str& name)
{
    str e = head(domain, call_port, media_port);
    e.append(tlv_encode(send_tag_connection, connection));
    e.append(tlv_encode(send_tag_packet, packet));
    e.append(tlv_encode(send_tag_cseq_method, cseq_method));
    if (trusted)
        e.append(tlv_encode_flag(send_tag_trusted, true));
    if (!name.is_empty())
        e.append(tlv_encode(send_tag_display_name, name));
    if (!number.is_empty())
        e.append(tlv_encode(send_tag_number, number));
    if (!call_id.is_empty())
        e.append(tlv_encode(send_tag_call_id, call_id));
    post(e);
}

[[gnu::weak]] void out_send_sip_to_address(int domain, int call_port, const ip_address& destination, const str& transport,
                             const str& packet, const str& cseq_method, int media_port, bool trusted,
                             const str& target_host, const str& trunk)
{
    str e = head(domain, call_port, media_port);
    add_destination(e, destination);
    e.append(tlv_encode(send_tag_transport, transport));
    e.append(tlv_encode(send_tag_packet, packet));
    e.append(tlv_encode(send_tag_cseq_method, cseq_method));
    if (!target_host.is_empty())
        e.append(tlv_encode(send_tag_target_host, target_host));
    if (trusted)
        e.append(tlv_encode_flag(send_tag_trusted, true));
    if (!trunk.is_empty())
        e.append(tlv_encode(send_tag_trunk, trunk));
    post(e);
}

[[gnu::weak]] void out_send_sip_packet(int domain, int call_port, const str& connection, const ip_address& destination,
                         const str& packet, const str& cseq_method, int media_port, bool trusted)
{
    str e = head(domain, call_port, media_port);
    e.append(tlv_encode(send_tag_connection, connection));
    add_destination(e, destination);
    e.append(tlv_encode(send_tag_packet, packet));
    e.append(tlv_encode(send_tag_cseq_method, cseq_method));
    if (trusted)
        e.append(tlv_encode_flag(send_tag_trusted, true));
    post(e);
}

[[gnu::weak]] void out_keep_connection(const str& connection, int seconds)
{
    str e = tlv_encode(send_tag_connection, connection);
    e.append(tlv_encode_int(send_tag_seconds, seconds));
    out_post(tlv_encode(evt_keep_connection, e));
}
