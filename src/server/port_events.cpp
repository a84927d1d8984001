#include "server/port_events.h"

#include <initializer_list>

#include "core/tlv_message.h"
#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"

namespace {

constexpr int tag_address = 4;
constexpr int tag_auto_answer = 5;
constexpr int tag_raw = 15;
constexpr int tag_client_code = 25;
constexpr int tag_status = 26;
constexpr int tag_codec = 27;
constexpr int tag_contact = 34;
constexpr int tag_cseq = 36;
constexpr int tag_diversion = 42;
constexpr int tag_reason = 51;
constexpr int tag_from = 57;
constexpr int tag_has_sdp = 58;
constexpr int tag_history_info = 62;
constexpr int tag_registration = 64;
constexpr int tag_preferred = 65;
constexpr int tag_cseq_method = 75;
constexpr int tag_asserted = 93;
constexpr int tag_source_port = 101;
constexpr int tag_privacy = 103;
constexpr int tag_response_contact = 110;
constexpr int tag_referred_by = 112;
constexpr int tag_refer_to = 113;
constexpr int tag_replaces = 116;
constexpr int tag_remote_party_id = 122;
constexpr int tag_call_id = 131;
constexpr int tag_connection = 132;
constexpr int tag_direction = 135;
constexpr int tag_to = 144;
constexpr int tag_source_text = 145;
constexpr int tag_trunk = 146;
constexpr int tag_called_uri = 150;
constexpr int tag_user_agent = 154;
constexpr int tag_early_media = 170;

void append_if(str& out, int tag, const str& value)
{
    if (!value.is_empty())
        tlv_append(out, tag, value);
}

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
    e.reserve(elements_size({&call.from, &call.to, &call.called_uri, &call.source_text, &call.contact_text, &call.trunk,
                             &call.preferred_identity, &call.registration_call_id, &call.asserted_identity,
                             &call.remote_party_id, &call.raw_request, &call.source_address},
                            14));
    tlv_append_int(e, tlv_port_number, call.port);
    tlv_append(e, tag_from, call.from);
    tlv_append(e, tag_to, call.to);
    tlv_append(e, tag_called_uri, call.called_uri);
    tlv_append(e, tag_source_text, call.source_text);
    tlv_append(e, tag_connection, call.contact_text);
    append_if(e, tag_trunk, call.trunk);
    append_if(e, tag_preferred, call.preferred_identity);
    append_if(e, tag_registration, call.registration_call_id);
    append_if(e, tag_asserted, call.asserted_identity);
    append_if(e, tag_remote_party_id, call.remote_party_id);
    tlv_append(e, tag_raw, call.raw_request);
    tlv_append(e, tag_address, call.source_address);
    tlv_append_int(e, tag_source_port, call.source_port);
    out_post(tlv_encode(evt_authenticate_call, e));
}

void out_incoming_call(const incoming_call_fields& call)
{
    int history = 0;
    for (const str& entry : call.history_info)
        history += entry.length() + 4;
    str e;
    e.reserve(history + elements_size({&call.call_id, &call.from, &call.to, &call.contact, &call.called_uri,
                                       &call.source_text, &call.contact_text, &call.trunk, &call.replaces,
                                       &call.preferred_identity, &call.registration_call_id, &call.asserted_identity,
                                       &call.remote_party_id, &call.diversion, &call.user_agent},
                                      19));
    tlv_append_int(e, tlv_port_number, call.port);
    tlv_append(e, tag_call_id, call.call_id);
    tlv_append(e, tag_from, call.from);
    tlv_append(e, tag_to, call.to);
    tlv_append(e, tag_contact, call.contact);
    tlv_append(e, tag_called_uri, call.called_uri);
    tlv_append(e, tag_source_text, call.source_text);
    tlv_append(e, tag_connection, call.contact_text);
    tlv_append_int(e, tag_codec, call.codec);
    append_if(e, tag_trunk, call.trunk);
    append_if(e, tag_replaces, call.replaces);
    append_if(e, tag_preferred, call.preferred_identity);
    append_if(e, tag_registration, call.registration_call_id);
    if (call.privacy)
        tlv_append(e, tag_privacy, true_str);
    if (call.auto_answer)
        tlv_append(e, tag_auto_answer, true_str);
    append_if(e, tag_asserted, call.asserted_identity);
    append_if(e, tag_remote_party_id, call.remote_party_id);
    append_if(e, tag_diversion, call.diversion);
    append_if(e, tag_user_agent, call.user_agent);
    for (const str& entry : call.history_info)
        tlv_append(e, tag_history_info, entry);
    out_post(tlv_encode(evt_incoming_call, e));
}

void out_leg_response(const leg_response_fields& r)
{
    str e;
    e.reserve(elements_size({&r.cseq_method, &r.direction, &r.contact, &r.reason, &r.early_media, &r.raw_response,
                             &r.user_agent},
                            11));
    tlv_append_int(e, tlv_port_number, r.port);
    tlv_append_int(e, tag_cseq, int64_t(r.cseq));
    tlv_append_int(e, tag_status, r.code);
    tlv_append(e, tag_cseq_method, r.cseq_method);
    tlv_append(e, tag_direction, r.direction);
    tlv_append(e, tag_response_contact, r.contact);
    tlv_append(e, tag_reason, r.reason);
    tlv_append(e, tag_has_sdp, r.has_sdp ? true_str : false_str);
    tlv_append(e, tag_early_media, r.early_media);
    tlv_append(e, tag_raw, r.raw_response);
    tlv_append(e, tag_user_agent, r.user_agent);
    out_post(tlv_encode(evt_leg_response, e));
}

void out_hold(int port, const str& direction)
{
    str e = tlv_encode_int(tlv_port_number, port);
    e.append(tlv_encode(tag_direction, direction));
    out_post(tlv_encode(evt_hold, e));
}

void out_refer(int port, const str& refer_to, const str& referred_by, const str& user_agent, uint32_t cseq)
{
    str e = tlv_encode_int(tlv_port_number, port);
    e.append(tlv_encode(tag_refer_to, refer_to));
    e.append(tlv_encode(tag_referred_by, referred_by));
    e.append(tlv_encode(tag_user_agent, user_agent));
    e.append(tlv_encode_unsigned(tag_cseq, cseq));
    out_post(tlv_encode(evt_refer, e));
}

void out_cmc(int port, const str& code)
{
    str e = tlv_encode_int(tlv_port_number, port);
    e.append(tlv_encode(tag_client_code, code));
    out_post(tlv_encode(evt_cmc, e));
}

void out_record_request(int port, const str& value)
{
    str e = tlv_encode_int(tlv_port_number, port);
    e.append(tlv_encode(tag_direction, value));
    out_post(tlv_encode(evt_record_request, e));
}
