#pragma once
// The call-control pages: "remote_call.htm" places a click-to-dial call,
// "answer_call.htm", "holdresume_call.htm" and "hangup_call.htm" steer a
// call of one extension, authorised by the caller's web session, by a
// time-limited token or by the extension's credentials; the page itself is
// the answer.
//
// Control main thread, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

class tcp_connection;

void call_control_request(tcp_connection& connection, const str& path);

// The token of the token form: MD5 in lower-case hex of user, web_pass,
// destination, time and duration, as written.
str call_control_token(const str& user, const str& web_pass, const str& destination, const str& time,
                       const str& duration);
// Whether a token of that start and lifetime (decimal texts) holds at now
// (seconds since 1970): now before start + lifetime, and a start at most
// 60 seconds ahead of now.
bool call_control_token_in_time(const str& time, const str& duration, uint64_t now);
