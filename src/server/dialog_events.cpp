#include "server/dialog_events.h"

#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"
#include "server/tlv_message.h"

namespace {

constexpr int tag_key = 46;

}  // namespace

void out_dtmf(int port_index, char key)
{
    str elements = tlv_encode_int(tlv_port_number, port_index);
    elements.append(tlv_encode(tag_key, str(&key, 1)));
    out_post(tlv_encode(evt_dtmf, elements));
}
