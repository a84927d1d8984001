#pragma once
// Requests a call leg sends inside its SIP dialog at the control half's
// word: re-INVITE (57), REFER (56), the answer to a REFER (39), transfer
// progress (40), the dialog's credentials (37), a new caller ID (62),
// NOTIFY in a subscription (53) and on a leg (54), INFO (59), advice of
// charge (51), listeners (68). The end of a plug-and-play subscription (81)
// is in srv_requests.h; the handlers of 57, 56, 39 and 40 live with the
// port operations they drive (media/port_reinvite.h, sip/port_received.h).
//
// Builders: control half, ctrl_run_mutex held; each posts one command.
// Handlers: SIP timer thread, srv_run_mutex held (asserted). A port id is
// the port number as decimal text; an unknown or free port is logged by
// lookup_index and the command dropped.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/str.h"

using dialog_credentials = std::vector<std::pair<str, str>>;  // (user, password)

void send_reinvite(const str& port, const str& caller_id);
void send_refer(const str& port, const str& refer_to);
// Nothing is posted for CSeq number 0: no REFER of the leg has that number.
void send_refer_response(const str& port, uint32_t cseq, int code, const str& reason);
void send_refer_notify(const str& port, const str& response_text);
void set_dialog_credentials(const str& port, const dialog_credentials& credentials);
// A browser phone hears of the new caller ID on its WebSocket connection
// (one JSON text frame); any other leg gets command 62.
void set_dialog_caller_id(const str& port, const str& caller_id);
void send_notify(const str& registration_call_id, const str& event, const str& content_type, const str& body);
void send_notify_talk(const str& port, const str& event);
void send_info(const str& port, const str& content_type, const str& body);
void send_aoc(const str& port, const str& document);
// Either number may be empty: that element is left out.
void set_listener(const str& port, const str& add, const str& remove);

void soap_set_dialog_credentials(const str& value);
void soap_dialog_cid_set(const str& value);
void soap_send_notify(const str& value);
void soap_send_notify_talk(const str& value);
void soap_send_info(const str& value);
void soap_send_aoc(const str& value);
void soap_set_listener(const str& value);

// Command 57: port (19), optional caller ID (17); the re-offer when both
// legs are answered. A port that is not in use is left alone.
void soap_send_reinvite(const str& value);
