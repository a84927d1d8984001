#pragma once
// The music a held external call or a parked call hears, and the stamp of
// an extension's last use ("lastcall"). Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "pbx/call/hold_music.h"

// Music for a held external call: the call owner's "moh" row when it is an
// extension, then the holding leg's extension's, then the domain's music.
// music.volume comes preset (100) and stays when the row has no volume.
void get_hold_moh_source(int holding_leg, int domain, hold_music& music);
// Music from the account's "moh" row when the row exists and belongs to the
// domain (or to every domain); false when the account's row is unusable.
bool account_moh_source(int account, int domain, hold_music& music);
// Stamps the extension's "lastcall" with now; the row file is written only
// when the stored stamp is empty or more than an hour old. Other accounts
// are left alone.
void update_last_call_time(int account);
