#pragma once
// Answering a digest challenge (RFC 3261 22.2, RFC 2617) with stored
// credentials: the header that the request sent again carries.
#include <vector>

#include "core/str.h"

class sip_message;

// Adds to the request an "Authorization" header answering the first MD5
// digest challenge among the WWW-Authenticate values, or else a
// "Proxy-Authorization" header answering one among the Proxy-Authenticate
// values. False when neither list holds a challenge that can be answered
// (not Digest, another algorithm, no nonce); the request is then unchanged.
bool answer_challenge(const sip_message& response, sip_message& request, const std::vector<str>& www,
                      const std::vector<str>& proxy, const str& user, const str& password, int call_port);
