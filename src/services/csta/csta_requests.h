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
#include <initializer_list>
#include <map>
#include <vector>

#include "core/str.h"
#include "core/ip_address.h"

struct web_session;

// The namespaces the CSTA documents name.
extern const char* const csta_namespace;          // CSTA edition 4
extern const char* const csta_namespace_ed5;
extern const char* const csta_namespace_ed6;
extern const char* const csta_session_namespace;  // application sessions
extern const char* const csta_xsi_namespace;      // XML Schema instances
// The invoke id of every unsolicited message (events, device lists).
extern const char* const csta_event_invoke_id;

// Two zero bytes, the total length (body + 8) as 16 bits big-endian, the
// 4-character invoke id and the body. A body that a 16-bit length cannot
// frame gives the empty text (nothing is sent), with a log line.
str csta_frame_message(const str& invoke_id, const str& body);
// A framed "CSTAErrorCode" document naming the error in its "operation"
// element, with the invoke id of the request header.
str csta_error_response(const str& header, const str& error_name);
// Status 500, the error name and its framed error answer.
void csta_fail(const str& header, const char* error_name, int& status, str& error, str& answer);
// The body framed with the invoke id of the request header.
str csta_framed_answer(const str& header, const str& body);
// The declaration, CRLF and "<name xmlns=edition 4/>" when closed; else the
// declaration directly followed by the opening tag, for the caller to
// complete.
str csta_positive_response(const str& name, bool closed);
// Status 500, "serviceNotSupported" and its error answer.
void csta_unsupported_request(int domain, int account, const str& header, const str& body, int& status, str& error,
                              str& answer);

// The request name of a root element's name: the text after its first ':'
// up to the next one when that is not empty, else the whole name; lower
// case.
str csta_request_name(const str& element_name);

// Reading a request's parameters: the children of the request element in
// document order, by local name without ASCII case, values with their
// entities decoded, a later child of a name replacing an earlier one,
// unknown children ignored.
struct csta_param {
    const char* name;
    str* value;
};
void csta_read_params(const str& inner, std::initializer_list<csta_param> params);
// The raw inner XML of the last child of that local name (a container such
// as monitorObject, read one level down with csta_read_params); empty when
// there is none.
str csta_child_xml(const str& inner, const char* name);
// A device as the client names it, cut before its first '@'.
str csta_device_name(const str& device);

// The seconds of a forwarding's ring count (6 to a ring); false, logged,
// for a count whose seconds do not fit 32 bits: wrapped, it would store a
// timeout of the other sign. The requests answer it valueOutOfRange.
bool csta_ring_seconds(const str& ring_count, int& seconds);

// The "legs" row that a CSTA connection (a callID and a device name of the
// domain) names; 0 when none does. The callID is the SIP Call-ID of a leg
// (the call's first leg, as events name calls); for an extension the
// result is its own leg of that leg's call, or the leg itself when it has
// none there and the call is one of the domain's; for an IVR node the leg
// when it belongs to the node's call.
int csta_find_leg(int domain, const str& call_id, const str& device);

using csta_operation = void (*)(int domain, int account, const str& header, const str& body, int& status, str& error,
                                str& answer);

// Application sessions (csta_sessions.cpp).
void csta_reset_session_timer(int, int, const str&, const str&, int&, str&, str&);
void csta_stop_session(int, int, const str&, const str&, int&, str&, str&);
// Fixed documents and device queries (csta_queries.cpp).
void csta_get_switching_function_caps(int, int, const str&, const str&, int&, str&, str&);
void csta_get_logical_device_information(int, int, const str&, const str&, int&, str&, str&);
void csta_get_features(int, int, const str&, const str&, int&, str&, str&);
void csta_snapshot_device(int, int, const str&, const str&, int&, str&, str&);
void csta_get_agent_state(int, int, const str&, const str&, int&, str&, str&);
void csta_get_presence_state(int, int, const str&, const str&, int&, str&, str&);
// Monitors (csta_monitors.cpp).
void csta_monitor_stop(int, int, const str&, const str&, int&, str&, str&);

// Call control on existing calls (csta_call_control.cpp). A connection
// parameter (heldCall, activeCall, callToBeAnswered ...) names a leg by its
// callID and deviceID; a missing leg answers "invalidCallID".
// AnswerCall: an IVR node answers its call, an extension's phones of the
// call are asked to answer (NOTIFY "talk"). HoldCall holds the leg (a held
// leg is resumed) and NOTIFYs "hold"; RetrieveCall resumes it and NOTIFYs
// "talk". AlternateCall holds the active leg and resumes the held one;
// ReconnectCall hangs up the active call (486) and resumes the held leg;
// ClearConnection hangs up the whole call of the leg (486).
void csta_alternate_call(int, int, const str&, const str&, int&, str&, str&);
void csta_answer_call(int, int, const str&, const str&, int&, str&, str&);
void csta_clear_connection(int, int, const str&, const str&, int&, str&, str&);
void csta_hold_call(int, int, const str&, const str&, int&, str&, str&);
void csta_reconnect_call(int, int, const str&, const str&, int&, str&, str&);
void csta_retrieve_call(int, int, const str&, const str&, int&, str&, str&);
// GenerateDigits and DirectedPickupCall are not offered: always
// "serviceNotSupported".
void csta_generate_digits(int, int, const str&, const str&, int&, str&, str&);
void csta_directed_pickup_call(int, int, const str&, const str&, int&, str&, str&);
// MakeCall: the session's account (else the callingDevice's) gets a
// click-to-dial call to calledDirectoryNumber (autoOriginate
// "doNotPrompt": without the prompt; privateData/ani: the number to
// present); an IVR node calls the number itself. "invalidDeviceID" without
// an account, "invalidDeviceState" when the account has no contact or the
// call cannot start.
void csta_make_call(int, int, const str&, const str&, int&, str&, str&);
// Moving a party (csta_transfer.cpp). ConsultationCall holds the existing
// call and rings the device for a call to consultedDevice; TransferCall
// joins the held and the active call (a REFER with Replaces on the active
// leg); SingleStepTransferCall sends the other party to transferredTo and
// drops the device; DeflectCall sends the call to newDestination from the
// remaining party.
void csta_consultation_call(int, int, const str&, const str&, int&, str&, str&);
void csta_deflect_call(int, int, const str&, const str&, int&, str&, str&);
void csta_single_step_transfer_call(int, int, const str&, const str&, int&, str&, str&);
void csta_transfer_call(int, int, const str&, const str&, int&, str&, str&);

// Features: message waiting, do-not-disturb, forwarding and PlayMessage
// (services/csta/csta_feature_requests.cpp, csta_message_events.cpp).
void csta_get_mwi(int, int, const str&, const str&, int&, str&, str&);
void csta_set_mwi(int, int, const str&, const str&, int&, str&, str&);
void csta_get_dnd(int, int, const str&, const str&, int&, str&, str&);
void csta_play_message(int, int, const str&, const str&, int&, str&, str&);
void csta_get_forwarding(int, int, const str&, const str&, int&, str&, str&);

// StartApplicationSession: a new session for an account's web password or
// the domain's own CSTA credentials, its id stored in session_id (and on
// the connection of that id); on failure a StartApplicationSessionNegResponse
// ("invalidApplicationInfo"), the failure counted toward black-listing the
// client, and session_id unchanged. StopApplicationSession of an id that
// names no session of the domain answers StopApplicationSessionNegResponse
// ("invalidSessionID").
void csta_handle_start_session(const str& header, const str& body, int& status, str& error, str& answer,
                               str& session_id, int64_t connection_id, const ip_address& peer);
// MonitorStart for the connection's session: a csta_session_table row.
void csta_monitor_start(int domain, int account, const str& header, const str& body, int& status, str& error,
                        str& answer, const str& session_id);
// SetDoNotDisturb and SetForwarding (csta_feature_requests.cpp, with the
// reads of message waiting, do-not-disturb and forwarding); the session's
// values go to the account change log.
void csta_set_dnd(int domain, int account, web_session* session, const str& header, const str& body, int& status,
                  str& error, str& answer);
void csta_set_forwarding(int domain, int account, web_session* session, const str& header, const str& body,
                         int& status, str& error, str& answer);
// GetSwitchingFunctionDevices: the answer carries a new cross reference,
// which the device list of the domain (the messages, invoke id "9999")
// repeats; the caller sends the messages right after the answer, in order.
// A list too long for one frame is cut into segments of whole device
// entries, each a frame under 65535 bytes, "lastSegment" true only in the
// last.
void csta_get_switching_function_devices(int domain, int account, const str& header, const str& body, int& status,
                                         str& error, str& cross_reference, str& answer);
void csta_switching_function_devices_messages(int domain, int account, const str& cross_reference,
                                              std::vector<str>& messages);
// The enabled extensions of the domain whose account name matches one of
// the blank-separated dial patterns: name to account id, in byte order.
std::map<str, int> csta_domain_extensions(int domain, const str& patterns);
// A session for an address of csta_trusted_ip (level user, its expiry after
// web_timeout seconds, 60 when below 1, ending it as remove_csta_session
// does), attached to the connection of that
// id; false (nothing changed) when the domain, the account or the
// connection does not exist.
bool csta_start_trusted_session(const str& domain_name, const str& account_name, str& session_id,
                                int64_t connection_id);
// The first entry of csta_trusted_ip (blank-separated, each account "@"
// domain ":" address, the address optionally with "/" and a prefix length)
// whose address matches the peer; false when none does.
bool find_csta_trusted_account(const ip_address& peer, str& domain_name, str& account_name);

