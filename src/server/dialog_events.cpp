#include "server/dialog_events.h"

#include "core/tlv_message.h"
#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"

namespace {

constexpr int tag_key = 46;
constexpr int tag_play_list = 53;

// Inner tags of event 18.
constexpr int tag_end_reason = 107;
constexpr int tag_quality_report = 117;

// Inner tags of event 34.
constexpr int tag_from = 57;
constexpr int tag_to = 144;
constexpr int tag_content_type = 149;
constexpr int tag_body = 15;
constexpr int tag_subject = 140;
constexpr int tag_registration = 64;

}  // namespace

void out_dtmf(int port_index, char key)
{
    str elements = tlv_encode_int(tlv_port_number, port_index);
    elements.append(tlv_encode(tag_key, str(&key, 1)));
    out_post(tlv_encode(evt_dtmf, elements));
}

void out_playback_end(int port_index, const str& play_list)
{
    str elements = tlv_encode_int(tlv_port_number, port_index);
    elements.append(tlv_encode(tag_play_list, play_list));
    out_post(tlv_encode(evt_playback_end, elements));
}

void out_hangup(int port, const str& reason, const str& report)
{
    str elements = tlv_encode_int(tlv_port_number, port);
    elements.append(tlv_encode(tag_end_reason, reason));
    elements.append(tlv_encode(tag_quality_report, report));
    out_post(tlv_encode(evt_hangup, elements));
}

void out_port_erased(int port)
{
    out_post(tlv_encode(evt_port_erased, tlv_encode_int(tlv_port_number, port)));
}

void out_instant_message(const str& from, const str& to, const str& content_type, const str& body,
                         const str& subject, const str& registration_call_id)
{
    str elements = tlv_encode(tag_from, from);
    elements.append(tlv_encode(tag_to, to));
    elements.append(tlv_encode(tag_content_type, content_type));
    elements.append(tlv_encode(tag_body, body));
    elements.append(tlv_encode(tag_subject, subject));
    elements.append(tlv_encode(tag_registration, registration_call_id));
    out_post(tlv_encode(evt_instant_message, elements));
}

void out_message_response(const str& call_id)
{
    out_post(tlv_encode(evt_message_response, tlv_encode(tlv_port_number, call_id)));
}
