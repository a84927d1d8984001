#pragma once
// The events through which the server half's SIP packets leave: event 58
// (a printed packet for the control half to send) in its three forms, and
// event 67 (keep a connection carrying a call open). Server half,
// srv_run_mutex held; the control half handles them in its job thread.
//
// The builders live with the control half's handlers
// (server/sip_packet_events.h); the SIP stack reaches them through the
// hooks of core/hooks.h.

// Their inner tags are send_event_tag of system/bridge/srv_catalogue.h.
#include "system/bridge/srv_catalogue.h"
