#pragma once
// SIP over REST: a client posts SIP requests to rest/user/A/sip as JSON
// strings; they enter the SIP logic from the connection "rest:<id>", and the
// final response to each comes back as the HTTP answer to its POST. Control
// half, ctrl_run_mutex held (main thread and job thread).
#include <cstdint>
#include <map>

#include "core/str.h"

// A packet the server half sends to "rest:<connection id>": the first final
// response to a waiting POST of that Call-ID and CSeq is its answer;
// everything else is dropped.
void answer_rest_sip_request(int call_port, int64_t connection_id, const str& pieces, const str& rtp_port);

// Connections that posted with "async", and the value they gave: nothing is
// answered on them any more. An entry leaves with its connection.
extern std::map<int64_t, str>& rest_async_connections;

// Whether a REGISTER of the Call-ID from "rest:<connection id>" is one the
// connection posted for that account, and so needs no credentials.
bool rest_sip_register_waiver(int64_t connection_id, int account, const str& call_id);
// Drops what is kept for the connection (waiting requests, "async").
void rest_sip_forget_connection(int64_t connection_id);

// The number of pending asynchronous SIP requests, for the memory report.
int async_sip_packet_count();
