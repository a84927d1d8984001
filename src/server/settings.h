#pragma once
// The server half's own copy of the 423 system settings.
//
// The copy is fed only by command 60 (post_setting, server/srv_bridge.h)
// and read only by server-half code holding srv_run_mutex and not
// ctrl_run_mutex (asserted), so it needs no lock of its own: it is changed
// and read under srv_run_mutex. The control half never reads it.
//
// Start-up posts all 423 settings and then the name "finished". Until then
// a setting is stored without effect; "finished" sets up the codec
// preference and the multicast ports once, from the complete copy. From
// then on a changed codec_preference, mcast_addresses, mcast_ttl or
// ip_replacement_list takes effect at once; any other setting is simply
// read anew by its readers.
#include "core/str.h"

// The server half's copy of a setting; empty outside 0..422.
str srv_read_registry(int index);
// The same copy read in place, for a caller that compares it or takes its
// number at once: valid until the next command 60.
const str& srv_registry_cell(int index);

// Handler of command 60: [85 name][159 value]. A name that is no setting
// ("FINISHED" included) is ignored without a log line.
void soap_setting(const str& value);

// True once "finished" was handled; never cleared.
bool srv_settings_complete();

// The store step of soap_setting, without the reactions to a change: for
// tests that need a value in the copy without a running server half. An
// index outside 0..422 is ignored.
void srv_store_setting(int index, const str& value);
