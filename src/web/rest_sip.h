#pragma once
// SIP answers for the REST user communication channel ("rest:%d").
//
// Placeholder until the REST channel exists (SEAMS.md): nothing is
// answered; the calls are counted for tests.
#include <cstdint>

#include "core/str.h"

// The packet (tagged pieces) for the web client connection of that id.
void answer_rest_sip_request(uint32_t connection_id, int domain, const str& pieces, const str& rtp_port);

extern int64_t rest_sip_answers;

// Takes the connection out of the REST API's cache of app-notification
// connections.
// Placeholder until the REST API for users exists (SEAMS.md): there is no
// such cache; the calls are counted.
void forget_notify_app_connection(int64_t connection_id);
extern int64_t notify_app_connections_forgotten;

// The sizes of the REST API's pending asynchronous SIP requests and of its
// app-notification caches (by user and by call object), for the memory
// report. Placeholder until the REST API for users exists (SEAMS.md): none
// is kept, 0.
int async_sip_packet_count();
int notify_app_user_cache_size();
int notify_app_cobj_cache_size();
