#pragma once
// The SIP packets the server half posted (event 58), taken off the event
// queue and assembled as the control half would write them, from the local
// address 192.0.2.200:5060, then parsed back as a peer reads them. Other
// events are handed back untouched.
#include <vector>

#include "core/tlv_message.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/message.h"
#include "sip/packet_assembly.h"
#include "sip/send_events.h"
#include "system/threads.h"

struct posted_sip {
    str text;                 // as it would leave, placeholders filled
    sip_message message;      // the text parsed back
    str connection;           // element 66, empty when absent
    ip_address destination;   // elements 4 and 101
    int domain = 0;
};

struct posted_events {
    std::vector<posted_sip> packets;
    std::vector<std::pair<int, str>> others;  // (tag, value)
};

inline posted_events take_posted_events()
{
    std::vector<str> taken;
    event_queue.mutex.lock("take_posted_events", 1);
    taken.swap(event_queue.events);
    event_queue.mutex.unlock("take_posted_events", 2);
    posted_events out;
    for (str outer : taken) {
        int tag = 0;
        str value;
        while (tlv_decode_next(outer, tag, value)) {
            if (tag != evt_send_sip_packet) {
                out.others.emplace_back(tag, value);
                continue;
            }
            posted_sip p;
            str pieces, transport("udp"), rest = value, e;
            int t = 0;
            while (tlv_decode_next(rest, t, e)) {
                switch (t) {
                case send_tag_connection: p.connection = e; break;
                case send_tag_address: p.destination.ip = e; break;
                case send_tag_port: p.destination.port = e.to_int(); break;
                case send_tag_transport: transport = e; break;
                case send_tag_packet: pieces = e; break;
                case send_tag_domain: p.domain = e.to_int(); break;
                default: break;
                }
            }
            str method;
            p.text = assemble_sip_packet(pieces, ip_address(str("\xc0\x00\x02\xc8", 4), 5060), str(), transport,
                                         method);
            p.message = sip_message(p.text);
            out.packets.push_back(p);
        }
    }
    return out;
}
