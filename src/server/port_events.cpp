#include "server/port_events.h"

#include <utility>

#include "core/tlv_message.h"
#include "server/element_writer.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"

// The events of every call are each written once, into a block of their
// exact size.
void out_authenticate_call(const incoming_call_fields& call)
{
    out_post(write_message(evt_authenticate_call, [&](auto& out) {
        out.decimal(tlv_port_number, call.port);
        out.bytes(call_event_fields::from.tag, call.from);
        out.bytes(call_event_fields::to.tag, call.to);
        out.bytes(call_event_fields::called_uri.tag, call.called_uri);
        out.bytes(call_event_fields::source_text.tag, call.source_text);
        out.bytes(call_event_fields::connection.tag, call.contact_text);
        out.bytes_if(call_event_fields::trunk.tag, call.trunk);
        out.bytes_if(call_event_fields::preferred.tag, call.preferred_identity);
        out.bytes_if(call_event_fields::registration.tag, call.registration_call_id);
        out.bytes_if(call_event_fields::asserted.tag, call.asserted_identity);
        out.bytes_if(call_event_fields::remote_party_id.tag, call.remote_party_id);
        out.bytes(call_event_fields::raw.tag, call.raw_request);
        out.bytes(call_event_fields::address.tag, call.source_address);
        out.decimal(call_event_fields::source_port.tag, call.source_port);
    }));
}

void out_incoming_call(const incoming_call_fields& call)
{
    out_post(write_message(evt_incoming_call, [&](auto& out) {
        out.decimal(tlv_port_number, call.port);
        out.bytes(call_event_fields::call_id.tag, call.call_id);
        out.bytes(call_event_fields::from.tag, call.from);
        out.bytes(call_event_fields::to.tag, call.to);
        out.bytes(call_event_fields::contact.tag, call.contact);
        out.bytes(call_event_fields::called_uri.tag, call.called_uri);
        out.bytes(call_event_fields::source_text.tag, call.source_text);
        out.bytes(call_event_fields::connection.tag, call.contact_text);
        out.decimal(call_event_fields::codec.tag, call.codec);
        out.bytes_if(call_event_fields::trunk.tag, call.trunk);
        out.bytes_if(call_event_fields::replaces.tag, call.replaces);
        out.bytes_if(call_event_fields::preferred.tag, call.preferred_identity);
        out.bytes_if(call_event_fields::registration.tag, call.registration_call_id);
        if (call.privacy)
            out.bytes(call_event_fields::privacy.tag, true_str);
        if (call.auto_answer)
            out.bytes(call_event_fields::auto_answer.tag, true_str);
        out.bytes_if(call_event_fields::asserted.tag, call.asserted_identity);
        out.bytes_if(call_event_fields::remote_party_id.tag, call.remote_party_id);
        out.bytes_if(call_event_fields::diversion.tag, call.diversion);
        out.bytes_if(call_event_fields::user_agent.tag, call.user_agent);
        for (const str& entry : call.history_info)
            out.bytes(call_event_fields::history_info.tag, entry);
    }));
}

void out_leg_response(const leg_response_fields& r)
{
    out_post(write_message(evt_leg_response, [&](auto& out) {
        out.decimal(tlv_port_number, r.port);
        out.decimal(call_event_fields::cseq.tag, int64_t(r.cseq));
        out.decimal(call_event_fields::status.tag, r.code);
        out.bytes(call_event_fields::cseq_method.tag, r.cseq_method);
        out.bytes(call_event_fields::direction.tag, r.direction);
        out.bytes(call_event_fields::response_contact.tag, r.contact);
        out.bytes(call_event_fields::reason.tag, r.reason);
        out.bytes(call_event_fields::has_sdp.tag, r.has_sdp ? true_str : false_str);
        out.bytes(call_event_fields::early_media.tag, r.early_media);
        out.bytes(call_event_fields::raw.tag, r.raw_response);
        out.bytes(call_event_fields::user_agent.tag, r.user_agent);
    }));
}

void out_hold(int port, const str& direction)
{
    str e = tlv_encode_int(tlv_port_number, port);
    bridge_put(e, call_event_fields::direction, direction);
    out_post(tlv_encode(evt_hold, e));
}

void out_refer(int port, const str& refer_to, const str& referred_by, const str& user_agent, uint32_t cseq)
{
    str e = tlv_encode_int(tlv_port_number, port);
    bridge_put(e, call_event_fields::refer_to, refer_to);
    bridge_put(e, call_event_fields::referred_by, referred_by);
    bridge_put(e, call_event_fields::user_agent, user_agent);
    bridge_put_unsigned(e, call_event_fields::cseq, cseq);
    out_post(tlv_encode(evt_refer, e));
}

void out_cmc(int port, const str& code)
{
    str e = tlv_encode_int(tlv_port_number, port);
    bridge_put(e, call_event_fields::client_code, code);
    out_post(tlv_encode(evt_cmc, e));
}

void out_record_request(int port, const str& value)
{
    str e = tlv_encode_int(tlv_port_number, port);
    bridge_put(e, call_event_fields::direction, value);
    out_post(tlv_encode(evt_record_request, e));
}
