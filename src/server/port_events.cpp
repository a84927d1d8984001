#include "server/port_events.h"

#include <initializer_list>
#include <utility>

#include "core/tlv_message.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"

namespace {

// Room for an event's elements: the texts' bytes, and per element its
// header and up to 20 digits of a number.
int elements_size(std::initializer_list<const str*> texts, int elements)
{
    int n = elements * 24;
    for (const str* t : texts)
        n += t->length();
    return n;
}

}  // namespace

// The events of every call are written into one block each.
void out_authenticate_call(const incoming_call_fields& call)
{
    str e;
    e.reserve(4 + elements_size({&call.from, &call.to, &call.called_uri, &call.source_text, &call.contact_text, &call.trunk,
                             &call.preferred_identity, &call.registration_call_id, &call.asserted_identity,
                             &call.remote_party_id, &call.raw_request, &call.source_address},
                            14));
    const int at = tlv_open_element(e, evt_authenticate_call);
    tlv_append_int(e, tlv_port_number, call.port);
    bridge_put(e, call_event_fields::from, call.from);
    bridge_put(e, call_event_fields::to, call.to);
    bridge_put(e, call_event_fields::called_uri, call.called_uri);
    bridge_put(e, call_event_fields::source_text, call.source_text);
    bridge_put(e, call_event_fields::connection, call.contact_text);
    bridge_put_if(e, call_event_fields::trunk, call.trunk);
    bridge_put_if(e, call_event_fields::preferred, call.preferred_identity);
    bridge_put_if(e, call_event_fields::registration, call.registration_call_id);
    bridge_put_if(e, call_event_fields::asserted, call.asserted_identity);
    bridge_put_if(e, call_event_fields::remote_party_id, call.remote_party_id);
    bridge_put(e, call_event_fields::raw, call.raw_request);
    bridge_put(e, call_event_fields::address, call.source_address);
    bridge_put_int(e, call_event_fields::source_port, call.source_port);
    tlv_close_element(e, at);
    out_post(std::move(e));
}

void out_incoming_call(const incoming_call_fields& call)
{
    int history = 0;
    for (const str& entry : call.history_info)
        history += entry.length() + 4;
    str e;
    e.reserve(4 + history + elements_size({&call.call_id, &call.from, &call.to, &call.contact, &call.called_uri,
                                       &call.source_text, &call.contact_text, &call.trunk, &call.replaces,
                                       &call.preferred_identity, &call.registration_call_id, &call.asserted_identity,
                                       &call.remote_party_id, &call.diversion, &call.user_agent},
                                      19));
    const int at = tlv_open_element(e, evt_incoming_call);
    tlv_append_int(e, tlv_port_number, call.port);
    bridge_put(e, call_event_fields::call_id, call.call_id);
    bridge_put(e, call_event_fields::from, call.from);
    bridge_put(e, call_event_fields::to, call.to);
    bridge_put(e, call_event_fields::contact, call.contact);
    bridge_put(e, call_event_fields::called_uri, call.called_uri);
    bridge_put(e, call_event_fields::source_text, call.source_text);
    bridge_put(e, call_event_fields::connection, call.contact_text);
    bridge_put_int(e, call_event_fields::codec, call.codec);
    bridge_put_if(e, call_event_fields::trunk, call.trunk);
    bridge_put_if(e, call_event_fields::replaces, call.replaces);
    bridge_put_if(e, call_event_fields::preferred, call.preferred_identity);
    bridge_put_if(e, call_event_fields::registration, call.registration_call_id);
    if (call.privacy)
        bridge_put(e, call_event_fields::privacy, true_str);
    if (call.auto_answer)
        bridge_put(e, call_event_fields::auto_answer, true_str);
    bridge_put_if(e, call_event_fields::asserted, call.asserted_identity);
    bridge_put_if(e, call_event_fields::remote_party_id, call.remote_party_id);
    bridge_put_if(e, call_event_fields::diversion, call.diversion);
    bridge_put_if(e, call_event_fields::user_agent, call.user_agent);
    for (const str& entry : call.history_info)
        bridge_put(e, call_event_fields::history_info, entry);
    tlv_close_element(e, at);
    out_post(std::move(e));
}

void out_leg_response(const leg_response_fields& r)
{
    str e;
    e.reserve(4 + elements_size({&r.cseq_method, &r.direction, &r.contact, &r.reason, &r.early_media, &r.raw_response,
                             &r.user_agent},
                            11));
    const int at = tlv_open_element(e, evt_leg_response);
    tlv_append_int(e, tlv_port_number, r.port);
    bridge_put_int(e, call_event_fields::cseq, int64_t(r.cseq));
    bridge_put_int(e, call_event_fields::status, r.code);
    bridge_put(e, call_event_fields::cseq_method, r.cseq_method);
    bridge_put(e, call_event_fields::direction, r.direction);
    bridge_put(e, call_event_fields::response_contact, r.contact);
    bridge_put(e, call_event_fields::reason, r.reason);
    bridge_put(e, call_event_fields::has_sdp, r.has_sdp ? true_str : false_str);
    bridge_put(e, call_event_fields::early_media, r.early_media);
    bridge_put(e, call_event_fields::raw, r.raw_response);
    bridge_put(e, call_event_fields::user_agent, r.user_agent);
    tlv_close_element(e, at);
    out_post(std::move(e));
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
