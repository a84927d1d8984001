#include "server/port_events.h"

#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"
#include "server/tlv_message.h"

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
        out.append(tlv_encode(tag, value));
}

}  // namespace

void out_authenticate_call(const incoming_call_fields& call)
{
    str e = tlv_encode_int(tlv_port_number, call.port);
    e.append(tlv_encode(tag_from, call.from));
    e.append(tlv_encode(tag_to, call.to));
    e.append(tlv_encode(tag_called_uri, call.called_uri));
    e.append(tlv_encode(tag_source_text, call.source_text));
    e.append(tlv_encode(tag_connection, call.contact_text));
    append_if(e, tag_trunk, call.trunk);
    append_if(e, tag_preferred, call.preferred_identity);
    append_if(e, tag_registration, call.registration_call_id);
    append_if(e, tag_asserted, call.asserted_identity);
    append_if(e, tag_remote_party_id, call.remote_party_id);
    e.append(tlv_encode(tag_raw, call.raw_request));
    e.append(tlv_encode(tag_address, call.source_address));
    e.append(tlv_encode_int(tag_source_port, call.source_port));
    out_post(tlv_encode(evt_authenticate_call, e));
}

void out_incoming_call(const incoming_call_fields& call)
{
    str e = tlv_encode_int(tlv_port_number, call.port);
    e.append(tlv_encode(tag_call_id, call.call_id));
    e.append(tlv_encode(tag_from, call.from));
    e.append(tlv_encode(tag_to, call.to));
    e.append(tlv_encode(tag_contact, call.contact));
    e.append(tlv_encode(tag_called_uri, call.called_uri));
    e.append(tlv_encode(tag_source_text, call.source_text));
    e.append(tlv_encode(tag_connection, call.contact_text));
    e.append(tlv_encode_int(tag_codec, call.codec));
    append_if(e, tag_trunk, call.trunk);
    append_if(e, tag_replaces, call.replaces);
    append_if(e, tag_preferred, call.preferred_identity);
    append_if(e, tag_registration, call.registration_call_id);
    if (call.privacy)
        e.append(tlv_encode_flag(tag_privacy, true));
    if (call.auto_answer)
        e.append(tlv_encode_flag(tag_auto_answer, true));
    append_if(e, tag_asserted, call.asserted_identity);
    append_if(e, tag_remote_party_id, call.remote_party_id);
    append_if(e, tag_diversion, call.diversion);
    append_if(e, tag_user_agent, call.user_agent);
    for (const str& entry : call.history_info)
        e.append(tlv_encode(tag_history_info, entry));
    out_post(tlv_encode(evt_incoming_call, e));
}

void out_leg_response(const leg_response_fields& r)
{
    str e = tlv_encode_int(tlv_port_number, r.port);
    e.append(tlv_encode_unsigned(tag_cseq, r.cseq));
    e.append(tlv_encode_int(tag_status, r.code));
    e.append(tlv_encode(tag_cseq_method, r.cseq_method));
    e.append(tlv_encode(tag_direction, r.direction));
    e.append(tlv_encode(tag_response_contact, r.contact));
    e.append(tlv_encode(tag_reason, r.reason));
    e.append(tlv_encode_flag(tag_has_sdp, r.has_sdp));
    e.append(tlv_encode(tag_early_media, r.early_media));
    e.append(tlv_encode(tag_raw, r.raw_response));
    e.append(tlv_encode(tag_user_agent, r.user_agent));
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
