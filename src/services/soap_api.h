#pragma once
// The SOAP API: one posted SOAP envelope carried out with the authority of
// a web session.
//
// Placeholder until the SOAP API exists (SEAMS.md): no operation runs; the
// answer is status 501 "Not Implemented" with an empty body, and the
// requests are counted.
#include "core/str.h"

struct web_session;

void soap_receive_request(web_session& session, const str& body, int& status, str& reason, str& answer);
extern int soap_requests_seam;
