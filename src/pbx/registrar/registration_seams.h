#pragma once
// Where the registrar hands on to other subsystems: the CSTA monitors, the
// device syslog watches and the registration statistics.
#include "core/clock.h"
#include "core/str.h"
#include "pbx/provisioning/plug_and_play.h"
#include "pbx/presence/feature_events.h"
#include "pbx/records/last_call_stamp.h"
#include "pbx/registrar/registration_history.h"
// The device syslog watches and the registration statistics the registrar
// feeds.
#include "pbx/records/statistics.h"
#include "system/device_syslog.h"

// The CSTA monitors of the account learn that one of its settings changed,
// whoever changed it: do-not-disturb ("dnd"), forwarding ("cfa", "cfb",
// "cfn", "cfn_timeout") and registrations ("REGISTER" with "true" for a new
// one, anything else for a deleted one); other names are ignored, as is an
// account that no monitor watches. Built by the CSTA server
// (services/csta/csta_feature_events.cpp).
void csta_notify_account_setting(int domain, int account, const str& name, const str& value);
// Whether the socket text ("tcp:"/"tls:" and a connection id) names a live
// WebSocket connection.
bool is_websocket_socket(const str& socket);
