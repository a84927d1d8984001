#pragma once
// Unsolicited CSTA events: the sender that writes one event document to the
// application owning a monitor, and the builders of the event documents.
//
// Each builder takes the monitors that watch one account (rows of
// csta_session_table, csta_monitors_of_account) and sends one document per
// monitor, in ascending row order: the row number is the document's
// monitorCrossRefID and the monitor's "d" column the device it names.
// DeliveredEvent and EstablishedEvent are sent once per call id until the
// call's ConnectionClearedEvent (csta_delivered_calls,
// csta_established_calls); the other builders send on every call.
//
// Control half (main or job thread), ctrl_run_mutex held.
#include <vector>

#include "core/str.h"
#include "db/resultset.h"

// The namespace of the documents of the older edition (StopEvent,
// DtmfDetectedEvent and the feature responses).
extern const char* const csta_namespace_ed3;

// Writes the document, framed under the unsolicited invoke id, to the
// connection of the session that owns the monitor; queued behind the answer
// when that connection is in the middle of a request. A monitor, session or
// connection that has gone drops the document with a log line.
void csta_send_to_monitors(int monitor, const str& document);

// call_id is the callID the documents name. The once-per-call rule goes by
// leg_call_id when one is given (the SIP Call-ID of the watched party's
// own leg, so that each party of a call that shares one callID is told),
// else by call_id.
void csta_originated_event(const resultset& monitors, const str& calling, const str& called, const str& call_id);
void csta_delivered_event(const resultset& monitors, const str& calling, const str& called, const str& call_id,
                          const str& connection_info, const str& leg_call_id = str());
// Sends a DeliveredEvent "ringing" first when the call id had none.
void csta_established_event(const resultset& monitors, const str& calling, const str& called, const str& call_id,
                            const str& leg_call_id = str());
// Afterwards the call id counts as never delivered nor established.
void csta_connection_cleared_event(const resultset& monitors, const str& call_id, const str& leg_call_id = str());
void csta_held_event(const resultset& monitors, const str& call_id);
void csta_retrieved_event(const resultset& monitors, const str& call_id);
void csta_dnd_event(const resultset& monitors, const str& value);
// The ring count is reported for "forwardNoAns" only.
void csta_forwarding_event(const resultset& monitors, const str& type, const str& status, const str& destination,
                           int ring_count);
void csta_out_of_service_event(const resultset& monitors);
void csta_back_in_service_event(const resultset& monitors);

// The document for one monitor: the declaration, the root element named
// name with the namespace, the monitorCrossRefID line and the child lines,
// each line ending in CRLF and, when indented, led by two blanks.
str csta_event_document(const char* name, const char* xml_namespace, bool indented, int monitor,
                        const std::vector<str>& lines);
