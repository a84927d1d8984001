#pragma once
// Command 60: the server half's own copy of the 424 system settings (kept
// in system/srv_registry.h) and the reactions to its changes.
//
// The copy is fed only by command 60 (post_setting, server/srv_bridge.h)
// and read only by server-half code holding srv_run_mutex and not
// ctrl_run_mutex (asserted), so it needs no lock of its own: it is changed
// and read under srv_run_mutex. The control half never reads it.
//
// Start-up posts all 424 settings and then the name "finished". Until then
// a setting is stored without effect; "finished" sets up the codec
// preference and the multicast ports once, from the complete copy. From
// then on a changed codec_preference, mcast_addresses, mcast_ttl or
// ip_replacement_list takes effect at once; any other setting is simply
// read anew by its readers.
#include "core/str.h"
#include "system/srv_registry.h"

// Handler of command 60: [85 name][159 value]. A name that is no setting
// ("FINISHED" included) is ignored without a log line.
void soap_setting(const str& value);

// True once "finished" was handled; never cleared.
bool srv_settings_complete();
