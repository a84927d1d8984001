#pragma once
// Where the registrar hands on to other subsystems: the CSTA monitors (a
// placeholder, SEAMS.md), the device syslog watches and the registration
// statistics.
#include "core/clock.h"
#include "core/str.h"
#include "pbx/plug_and_play.h"
#include "pbx/feature_events.h"
#include "pbx/records/last_call_stamp.h"
#include "pbx/registration_history.h"
// The device syslog watches and the registration statistics the registrar
// feeds.
#include "system/device_syslog.h"
#include "system/statistics.h"

// Where the registrar hands on to subsystems built later (SEAMS.md). Each
// keeps the least that lets the registrar's callers stay correct.
// The CSTA monitors learn that an account's setting changed ("REGISTER"
// "true"/"false").
void csta_notify_account_setting(int domain, int account, const str& name, const str& value);

// What reached the placeholders above (tests).
struct registrar_handoff_record {
    int64_t csta = 0;
    str last_csta_value;
};
extern registrar_handoff_record registrar_handoff_seam;
// Whether the socket text ("tcp:"/"tls:" and a connection id) names a live
// WebSocket connection.
bool is_websocket_socket(const str& socket);
