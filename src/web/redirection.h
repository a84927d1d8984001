#pragma once
// The redirection service that tells new phones where their system is:
// which MAC addresses of table "macs" are registered there ("add"),
// removed ("sub") or registered again after a "reset". The service itself
// is reached through rps_call (script/rps_script.h).
//
// Control half, ctrl_run_mutex held.
#include "core/str.h"

// Registers (add) or removes every MAC address of the blank-separated
// list, in upper case; empty pieces are skipped. Removing passes an empty
// domain name and ports 0.
void rps_sync(int domain, const str& macs, bool add);
// One "reset", then one "add" per row of "macs" in row order.
void rps_sync_all();
// One "reset", then the rows of the domain.
void rps_sync_domain(int domain);
// One "reset", then the rows of the domain once per time they list the
// account.
void rps_sync_account(int domain, int account);
