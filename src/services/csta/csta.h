#pragma once
// The CSTA server's shared state: the table of monitors and the two sets of
// call ids the event senders keep, with the look-ups every CSTA request and
// event uses, and the end of an application session.
//
// A CSTA application session is a web_session of level user in
// web_sessions; the connection that opened it holds its id. Each monitor is
// one row of csta_session_table, created by MonitorStart:
//   "i"  the session id of the connection that started it (indexed)
//   "u"  the monitored account's id, decimal text (indexed)
//   "d"  the device as the client named it, before any '@'
//   "m"  the message a PlayMessage plays for this monitor, empty when none
// The row number is the monitor's monitorCrossRefID; row numbers only grow,
// so an id is never reused while the process runs. The table lives in
// memory only: nothing survives a restart.
//
// Control half (main thread for requests, job thread for events and
// session expiry), ctrl_run_mutex held for everything here.
#include <map>
#include <set>

#include "core/str.h"
#include "db/resultset.h"
#include "db/table.h"

extern table csta_session_table;
// Call ids for which a DeliveredEvent (EstablishedEvent) was sent and no
// ConnectionClearedEvent yet.
extern std::set<str> csta_delivered_calls;
extern std::set<str> csta_established_calls;

// The callID a client sees for a call, the same on the connections of all
// its parties: the SIP Call-ID of the call's first leg (the "leg" of its
// "cobjs" row, else its lowest leg). A leg's events name the callID the
// leg's own SIP Call-ID mapped to when it was first reported, kept until
// the leg's ConnectionClearedEvent, since by then the leg's row is gone.
str csta_call_id_of_call(int call);
// For the SIP Call-ID of a leg: its call's callID, remembered; the Call-ID
// itself when no leg of the domain carries it.
str csta_reported_call_id(const str& leg_call_id);
void csta_forget_call_id(const str& leg_call_id);
extern std::map<str, str> csta_call_ids;

// Declares the four columns of csta_session_table (start-up; a second call
// changes nothing).
void csta_init_session_table();

// The monitors that watch the account.
resultset csta_monitors_of_account(int account);
// The session id that owns the monitor row; empty for an unknown row.
str csta_monitor_session(int row);

// Ends the CSTA application session of that id: its monitors go, then the
// web session (which disarms its expiry timer). Called by the session's
// expiry timer, by StopApplicationSession and when the connection that
// holds the id goes. An empty id does nothing.
void remove_csta_session(const str& session_id);

// {"table:":rows,"delivered:":n,"established:":n} for the memory report.
str csta_counters_json();

// Tells the CSTA monitors of the IVR node account that the caller of the
// call object pressed key (DtmfDetectedEvent); logged also when no monitor
// watches the node.
void csta_dtmf_detected_event(int account, int call, const str& key);
