#include "server/in_dialog_events.h"

#include <utility>
#include <vector>

#include "core/hooks.h"
#include "core/log.h"
#include "core/str_slice.h"
#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/table.h"
#include "server/call_event_records.h"
#include "server/element_writer.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"

namespace {

// Every element of an event with its tag, in the event's order; a
// repeated tag keeps its last value. An event holds a handful of elements:
// a short list searched from its end, each text viewing the event's block.
class event_elements {
public:
    explicit event_elements(const str& value)
    {
        tlv_view_reader reader(value);
        int tag = 0, at = 0, length = 0;
        while (reader.next_span(tag, at, length)) {
            elements.emplace_back(tag, str());
            if (length > 0)
                assign_substr(elements.back().second, value, at, length);
        }
    }
    const str& take(int tag) const
    {
        for (auto it = elements.rbegin(); it != elements.rend(); ++it)
            if (it->first == tag)
                return it->second;
        return empty_str;
    }

private:
    std::vector<std::pair<int, str>> elements;
};

event_elements decode(const str& value) { return event_elements(value); }

const str& take(const event_elements& elements, int tag) { return elements.take(tag); }

}  // namespace

void out_codec(int port, const str& codec_name)
{
    out_post(write_message(evt_codec, [&](auto& out) {
        out.decimal(tlv_port_number, port);
        out.bytes(call_event_fields::codec.tag, codec_name);
    }));
}

void handle_refer_event(const str& value)
{
    const event_elements e = decode(value);
    refer_event event;
    event.port = take(e, tlv_port_number);
    event.refer_to = take(e, call_event_fields::refer_to.tag);
    event.referred_by = take(e, call_event_fields::referred_by.tag);
    event.user_agent = take(e, call_event_fields::user_agent.tag);
    event.cseq = uint32_t(take(e, call_event_fields::cseq.tag).to_unsigned());
    hooks::handle_refer(event);
}

void handle_dtmf_event(const str& value)
{
    const event_elements e = decode(value);
    hooks::handle_dtmf(dtmf_event{take(e, tlv_port_number), take(e, call_event_fields::key.tag)});
}

void handle_hold_event(const str& value)
{
    const event_elements e = decode(value);
    hooks::handle_hold(hold_event{take(e, tlv_port_number), take(e, call_event_fields::direction.tag)});
}

void handle_record_event(const str& value)
{
    const event_elements e = decode(value);
    const str record = take(e, call_event_fields::direction.tag);
    PBX_LOG(fac_soap, 6, "Turn recording %s", format_arg_str(record));
    hooks::handle_record_request(take(e, tlv_port_number), record);
}

void handle_cmc_event(const str& value)
{
    const event_elements e = decode(value);
    const int leg = tbl_legs.find_first(str("id"), take(e, tlv_port_number));
    if (leg == 0)
        return;
    const int call = tbl_legs.get(leg, str("ref")).to_int();
    if (call != 0)
        hooks::set_call_cmc(call, take(e, call_event_fields::client_code.tag));
}

void handle_playback_end_event(const str& value)
{
    const event_elements e = decode(value);
    hooks::handle_eof(eof_event{take(e, tlv_port_number), take(e, call_event_fields::play_list.tag)});
}

void handle_codec_event(const str& value)
{
    const event_elements e = decode(value);
    hooks::handle_set_codec(codec_event{take(e, tlv_port_number), take(e, call_event_fields::codec.tag)});
}
