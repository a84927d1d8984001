#pragma once
// The SOAP envelope and the messages the system sends out to its
// operators' application servers: the queue notice "ACDWelcome" and its
// JSON twin. Pure text functions; the senders choose address and headers.
#include <cstdint>

#include "core/str.h"

// One call event of an agent queue as it is reported outside.
struct acd_notification {
    str callid;
    str from;
    str to;
    str state;
    str extension;
    int64_t duration = 0;  // whole seconds
    str agent;
    str reason;
};

// The namespace of the system's own SOAP elements (prefix "sns").
extern const char soap_own_namespace[];

// "<env:Envelope xmlns:env=... xmlns:sns=...><env:Body>" body
// "</env:Body></env:Envelope>\r\n"; no XML declaration.
str soap_envelope(const str& body);
// The ACDWelcome request of the queue named queue for one event. Every text
// is XML-escaped (also State, Extension, Agent and Reason, so that no
// configured name can break the document); Extension, Agent and Reason are
// left out when empty.
str soap_acd_welcome_request(const str& queue, const acd_notification& event);
// The same event as one JSON object, keys in a fixed order, all present.
str acd_welcome_json(const str& queue, const acd_notification& event);
// The IVRInput request of an IVR node: CallID, Output, From, To and IpAdr,
// each XML-escaped.
str soap_ivr_input_request(const str& call_id, const str& output, const str& from, const str& to, const str& address);
