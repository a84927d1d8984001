#pragma once
// Events of a call port's dialog for the control half: the caller check
// (31), the incoming call (32), a response to the port's INVITE (22), hold
// and resume (19), a REFER received (21), a client matter code (14) and a
// recording request (20). Built in the SIP timer thread (srv_run_mutex)
// and posted with out_post; the control half decodes them by tag.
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

void out_authenticate_call(const incoming_call_fields& call);
void out_incoming_call(const incoming_call_fields& call);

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
void out_leg_response(const leg_response_fields& response);

void out_hold(int port, const str& direction);
void out_refer(int port, const str& refer_to, const str& referred_by, const str& user_agent, uint32_t cseq);
void out_cmc(int port, const str& code);
void out_record_request(int port, const str& value);
