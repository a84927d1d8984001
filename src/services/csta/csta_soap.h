#pragma once
// CSTA operations sent in the body of a SOAP request to the web server:
// MakeCall, ClearCall, DirectedPickup, TransferCall and the do-not-disturb
// and forwarding settings. No application session, monitor or invoke id:
// each answer is a SOAP document of its own with the CSTA elements under
// the prefix "csta"; a failure is status 500 with a SOAP fault carrying the
// CSTA error name.
//
// Common form of a handler: the domain of the caller's session, the
// session itself (the two setters hand it to the account change log), the
// raw inner text of the operation element, and the status, reason and
// answer, which the handler sets. Success is 200 "Ok". A failure of a call
// request has the reason "Internal Server Error"; of a setting request the
// error name itself. A session below administrator level acts only in its
// own domain, a user session only for its own account (and its own calls):
// MakeCall, ClearCall, DirectedPickup, TransferCall and the two setters
// refuse anything else with "privilegeViolation".
//
// Control half: main thread, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

struct web_session;

using csta_soap_handler = void (*)(int domain, const web_session& session, const str& inner, int& status,
                                   str& reason, str& answer);

// MakeCall: a click-to-dial call for the account that callingDevice names
// (autoOriginate "doNotPrompt": without the prompt); the answer's callID is
// the new call's own Call-ID, which ClearCall takes.
void soap_csta_make_call(int domain, const web_session& session, const str& inner, int& status, str& reason,
                         str& answer);
// ClearCall: the call whose Call-ID is callToBeCleared ends (486).
void soap_csta_clear_call(int domain, const web_session& session, const str& inner, int& status, str& reason,
                          str& answer);
// DirectedPickup: the requesting user's phones ring; once answered the
// domain's pickup code and ringingUser are dialled.
void soap_csta_directed_pickup(int domain, const web_session& session, const str& inner, int& status, str& reason,
                               str& answer);
// TransferCall: the other party of the device's connection (the highest
// other leg of the call) is sent to transferredTo; every other leg ends.
void soap_csta_transfer_call(int domain, const web_session& session, const str& inner, int& status, str& reason,
                             str& answer);
void soap_csta_get_do_not_disturb(int domain, const web_session& session, const str& inner, int& status,
                                  str& reason, str& answer);
void soap_csta_set_do_not_disturb(int domain, const web_session& session, const str& inner, int& status,
                                  str& reason, str& answer);
void soap_csta_get_forwarding(int domain, const web_session& session, const str& inner, int& status, str& reason,
                              str& answer);
void soap_csta_set_forwarding(int domain, const web_session& session, const str& inner, int& status, str& reason,
                              str& answer);

// The answer documents: the declaration, the envelope (prefixes SOAP-ENV
// and csta), the body and CRLF.
str soap_csta_make_call_response(const str& call_id, const str& device);
str soap_csta_clear_call_response();
str soap_csta_directed_pickup_response();
str soap_csta_transfer_call_response(const str& call_id);
// "<csta:NAME></csta:NAME>", the name not escaped.
str soap_csta_empty_response(const char* name);
str soap_csta_get_do_not_disturb_response(bool on);
// With no item the list holds one item whose forwardStatus is false.
str soap_csta_get_forwarding_response(const std::vector<str>& items);
// A ring count of 0 leaves the ringCount element out.
str soap_csta_forward_list_item(const char* type, const char* status, const str& number, int ring_count);
// The SOAP fault that carries the CSTA error name.
str soap_csta_error_response(const str& error_name);
