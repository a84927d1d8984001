#pragma once
// What the SIP user agent reports to the control half about a call port's
// dialog: the request that opened an incoming call (events 31 and 32,
// server/port_events.h) and a response to the port's INVITE (event 22).
#include <cstdint>
#include <vector>

#include "core/str.h"

// What events 31 and 32 tell about the request that opened the call.
// Event 31 carries only the fields up to `contact_text` and the raw
// request with its source.
struct incoming_call_fields {
    int port = -1;
    str call_id;
    str from;  // display name and URI only
    str to;
    str called_uri;
    str trunk;
    str replaces;
    int32_t codec = -1;
    str preferred_identity;
    str registration_call_id;
    bool privacy = false;
    str source_text;  // "udp:192.0.2.9:5060"
    bool auto_answer = false;
    str asserted_identity;
    str remote_party_id;
    str contact;
    std::vector<str> history_info;
    str diversion;
    str contact_text;
    str user_agent;
    str raw_request;
    str source_address;  // raw 4 or 16 bytes
    int32_t source_port = 0;
};

struct leg_response_fields {
    int port = -1;
    int32_t code = 0;
    str reason;
    uint32_t cseq = 0;
    str cseq_method;
    str direction;
    str contact;
    bool has_sdp = false;
    str early_media;
    str raw_response;
    str user_agent;
};
