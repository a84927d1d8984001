#pragma once
// The inbound SOAP API: one posted SOAP envelope carried out with the
// authority of a web session. The envelope's body is read element by
// element; each operation element is matched by local name (prefix and
// ASCII case ignored) against a fixed list of operations, most of them for
// administrators only, and the last operation's answer is sent.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

struct web_session;

// Handles one request text. The caller sets status to 200 and reason and
// answer to empty before the call and sends the three afterwards (as
// soap_content_type):
// - a root that is no Envelope (also an empty or unreadable text): 500
//   "Not Implemented" and a Client fault;
// - an envelope without a Body, or whose Body holds no operation this
//   session may run: 500 "Internal Server Error" and a Client fault that
//   says which;
// - else 200 "Ok" and the answer of the last operation run (a CSTA
//   operation sets its own status).
void soap_receive_request(web_session& session, const str& body, int& status, str& reason, str& answer);

// The content type of every SOAP answer (SOAP 1.1's HTTP binding).
inline const char* const soap_content_type = "text/xml; charset=utf-8";

// A SOAP 1.1 Fault envelope (section 4.4) of the class Client (the request
// cannot be carried out as sent): the code qualified by the envelope's
// prefix, the text as faultstring (escaped).
str soap_client_fault(const str& text);

// The local name of an element name: the text after the first ':' up to a
// second one, or the whole name when it has none.
str soap_local_name(const str& name);
