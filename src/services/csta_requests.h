#pragma once
// The CSTA server's request operations (ECMA-323 edition 4), as the CSTA
// connections call them, and the framing every CSTA message shares.
//
// Common form of a request operation: the session's domain and account,
// the request's 8 header bytes (bytes 4-7 the invoke id), the inner XML of
// the request's root element, a status passed in as 200, an error name and
// an answer passed in empty. The operation leaves one complete framed
// message in answer (or nothing to answer); on failure status 500 and the
// CSTA error name.
//
// Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"
#include "net/ip_address.h"

struct web_session;

// Two zero bytes, the total length (body + 8) as 16 bits big-endian, the
// 4-character invoke id and the body. A body that a 16-bit length cannot
// frame gives the empty text (nothing is sent), with a log line.
str csta_frame_message(const str& invoke_id, const str& body);
// A framed "CSTAErrorCode" document naming the error in its "operation"
// element, with the invoke id of the request header.
str csta_error_response(const str& header, const str& error_name);
// Status 500, "serviceNotSupported" and its error answer.
void csta_unsupported_request(int domain, int account, const str& header, const str& body, int& status, str& error,
                              str& answer);

using csta_operation = void (*)(int domain, int account, const str& header, const str& body, int& status, str& error,
                                str& answer);

// The operations of the common form. Placeholders until the CSTA server
// exists (SEAMS.md): each answers as csta_unsupported_request does.
void csta_reset_session_timer(int, int, const str&, const str&, int&, str&, str&);
void csta_stop_session(int, int, const str&, const str&, int&, str&, str&);
void csta_get_switching_function_caps(int, int, const str&, const str&, int&, str&, str&);
void csta_get_logical_device_information(int, int, const str&, const str&, int&, str&, str&);
void csta_get_features(int, int, const str&, const str&, int&, str&, str&);
void csta_snapshot_device(int, int, const str&, const str&, int&, str&, str&);
void csta_monitor_stop(int, int, const str&, const str&, int&, str&, str&);
void csta_alternate_call(int, int, const str&, const str&, int&, str&, str&);
void csta_answer_call(int, int, const str&, const str&, int&, str&, str&);
void csta_clear_connection(int, int, const str&, const str&, int&, str&, str&);
void csta_consultation_call(int, int, const str&, const str&, int&, str&, str&);
void csta_deflect_call(int, int, const str&, const str&, int&, str&, str&);
void csta_generate_digits(int, int, const str&, const str&, int&, str&, str&);
void csta_hold_call(int, int, const str&, const str&, int&, str&, str&);
void csta_make_call(int, int, const str&, const str&, int&, str&, str&);
void csta_reconnect_call(int, int, const str&, const str&, int&, str&, str&);
void csta_retrieve_call(int, int, const str&, const str&, int&, str&, str&);
void csta_single_step_transfer_call(int, int, const str&, const str&, int&, str&, str&);
void csta_transfer_call(int, int, const str&, const str&, int&, str&, str&);
void csta_get_mwi(int, int, const str&, const str&, int&, str&, str&);
void csta_set_mwi(int, int, const str&, const str&, int&, str&, str&);
void csta_get_dnd(int, int, const str&, const str&, int&, str&, str&);
void csta_play_message(int, int, const str&, const str&, int&, str&, str&);
void csta_get_forwarding(int, int, const str&, const str&, int&, str&, str&);
void csta_directed_pickup_call(int, int, const str&, const str&, int&, str&, str&);
void csta_get_agent_state(int, int, const str&, const str&, int&, str&, str&);
void csta_get_presence_state(int, int, const str&, const str&, int&, str&, str&);

// The operations of other forms. Placeholders (SEAMS.md): no session is
// started by a request (the error "serverResourcesBusy"), no monitor made,
// no setting changed ("serviceNotSupported"), no device listed.
void csta_handle_start_session(const str& header, const str& body, int& status, str& error, str& answer,
                               str& session_id, int64_t connection_id, const ip_address& peer);
void csta_monitor_start(int domain, int account, const str& header, const str& body, int& status, str& error,
                        str& answer, const str& session_id);
void csta_set_dnd(int domain, int account, web_session* session, const str& header, const str& body, int& status,
                  str& error, str& answer);
void csta_set_forwarding(int domain, int account, web_session* session, const str& header, const str& body,
                         int& status, str& error, str& answer);
void csta_get_switching_function_devices(int domain, int account, const str& header, const str& body, int& status,
                                         str& error, str& cross_reference, str& answer);
void csta_switching_function_devices_message(int domain, int account, const str& cross_reference, str& message);
// A session for an address of csta_trusted_ip (level user, its expiry after
// web_timeout seconds, 60 when below 1), attached to the connection of that
// id; false (nothing changed) when the domain, the account or the
// connection does not exist.
bool csta_start_trusted_session(const str& domain_name, const str& account_name, str& session_id,
                                int64_t connection_id);
// The first entry of csta_trusted_ip (blank-separated, each account "@"
// domain ":" address, the address optionally with "/" and a prefix length)
// whose address matches the peer; false when none does.
bool find_csta_trusted_account(const ip_address& peer, str& domain_name, str& account_name);

extern int64_t csta_requests_seam;
