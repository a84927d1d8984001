#include "trunk_fixture.h"

#include <vector>

#include "core/mutex.h"
#include "core/tlv_message.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_trunks.h"
#include "sip/cseq_table.h"
#include "system/threads.h"

srv_trunk& make_trunk(const char* type)
{
    srv_trunk& t = srvtrunks[str("7")];
    t.key = str("7");
    t.name = str("carrier");
    t.type = str(type);
    t.reg_display = str("Carrier");
    t.reg_account = str("4930");
    t.reg_registrar = str("192.0.2.10:5070");
    t.reg_user = str("4930");
    t.reg_pass = str("secret");
    t.expires = str();
    t.fraction = str("128");
    t.minimum = str("10");
    t.uuid = str("6a0c7b52-1d3e-4f6a-8b9c-0d1e2f3a4b5c");
    t.domain_id = 3;
    return t;
}

sip_message trunk_answer(const srv_trunk& trunk, int status, const char* reason, const std::string& headers,
                         const ip_address& source, int cseq)
{
    if (cseq < 0)
        cseq = peek_cseq(str("REGISTER"), trunk.reg_call_id, trunk.reg_from_tag) - 1;
    const std::string method = trunk.type == "options" ? "OPTIONS" : "REGISTER";
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n" +
                       "Via: SIP/2.0/UDP 192.0.2.200:5060;branch=z9hG4bK-answer\r\n"
                       "From: <sip:4930@192.0.2.10>;tag=" +
                       std::string(trunk.reg_from_tag.data(), size_t(trunk.reg_from_tag.length())) +
                       "\r\n"
                       "To: <sip:4930@192.0.2.10>;tag=registrar\r\n"
                       "Call-ID: " +
                       std::string(trunk.reg_call_id.data(), size_t(trunk.reg_call_id.length())) +
                       "\r\n"
                       "CSeq: " +
                       std::to_string(cseq) + " " + method + "\r\n" + headers + "Content-Length: 0\r\n\r\n";
    sip_message m(str(text.data(), int(text.size())));
    m.remote = source;
    m.transport = sip_transport(1);
    m.connection = str("udp:0");
    return m;
}

std::vector<trunk_event> take_trunk_events()
{
    event_queue.mutex.lock("take_trunk_events", 1);
    std::vector<str> events;
    events.swap(event_queue.events);
    event_queue.mutex.unlock("take_trunk_events", 2);
    std::vector<trunk_event> out;
    for (str outer : events) {
        int tag = 0;
        str value;
        while (tlv_decode_next(outer, tag, value)) {
            if (tag != evt_trunk_status && tag != evt_send_sip_packet)
                continue;
            trunk_event e;
            e.tag = tag;
            str rest = value;
            int t = 0;
            str element;
            while (tlv_decode_next(rest, t, element)) {
                if (tag == evt_trunk_status) {
                    switch (t) {
                    case 146: e.key = element; break;
                    case 73: e.status = element; break;
                    case 77: e.minor = element; break;
                    case 117: e.metrics = element; break;
                    case 4: e.addresses.push_back(element); break;
                    default: break;
                    }
                } else {
                    switch (t) {
                    case 64: e.has_call_port = true; break;
                    case tlv_domain: e.domain = element.to_int(); break;
                    case tlv_connection: e.connection = element; break;
                    case tlv_ip_address: e.destination.ip = element; break;
                    case tlv_port: e.destination.port = element.to_int(); break;
                    case tlv_packet: e.pieces = element; break;
                    default: break;
                    }
                }
            }
            out.push_back(e);
        }
    }
    return out;
}
