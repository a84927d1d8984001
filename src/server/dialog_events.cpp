#include "server/dialog_events.h"

#include <utility>

#include "core/tlv_message.h"
#include "server/element_writer.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"

void out_dtmf(int port_index, char key)
{
    str elements = tlv_encode_int(tlv_port_number, port_index);
    bridge_put(elements, call_event_fields::key, str(&key, 1));
    out_post(tlv_encode(evt_dtmf, elements));
}

void out_playback_end(int port_index, const str& play_list)
{
    str elements = tlv_encode_int(tlv_port_number, port_index);
    bridge_put(elements, call_event_fields::play_list, play_list);
    out_post(tlv_encode(evt_playback_end, elements));
}

void out_hangup(int port, const str& reason, const str& report)
{
    // Every leg ends with this event: written into one block, its header
    // first, from the length its elements take.
    const int port_digits = element_writer::decimal_length(port);
    const int64_t n = tlv_element_size(port_digits) + tlv_element_size(reason.length()) +
                      tlv_element_size(report.length());
    if (n > tlv_max_value_length) {
        // Too long for one event: element by element, each refused alone.
        str elements = tlv_encode_int(tlv_port_number, port);
        bridge_put(elements, call_event_fields::end_reason, reason);
        bridge_put(elements, call_event_fields::quality_report, report);
        out_post(tlv_encode(evt_hangup, elements));
        return;
    }
    str event;
    element_writer out(event.writable(int(tlv_element_size(n))));
    out.header(evt_hangup, n);
    out.decimal(tlv_port_number, port, port_digits);
    out.bytes(call_event_fields::end_reason.tag, reason);
    out.bytes(call_event_fields::quality_report.tag, report);
    out_post(std::move(event));
}

void out_port_erased(int port)
{
    str event;
    event.reserve(int(tlv_element_size(tlv_element_size(tlv_int_value_length(port)))));
    tlv_append_header(event, evt_port_erased, tlv_element_size(tlv_int_value_length(port)));
    tlv_append_int(event, tlv_port_number, port);
    out_post(std::move(event));
}

void out_instant_message(const str& from, const str& to, const str& content_type, const str& body,
                         const str& subject, const str& registration_call_id)
{
    str elements = bridge_element(call_event_fields::from, from);
    bridge_put(elements, call_event_fields::to, to);
    bridge_put(elements, call_event_fields::content_type, content_type);
    bridge_put(elements, call_event_fields::body, body);
    bridge_put(elements, call_event_fields::subject, subject);
    bridge_put(elements, call_event_fields::registration, registration_call_id);
    out_post(tlv_encode(evt_instant_message, elements));
}

void out_message_response(const str& call_id)
{
    out_post(tlv_encode(evt_message_response, tlv_encode(tlv_port_number, call_id)));
}
