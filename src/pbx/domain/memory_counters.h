#pragma once
// The registrar's and the provisioning's fragments of the memory report:
// JSON objects of container sizes, each member present only when its count
// is not 0 ("{}" when all are). ctrl_run_mutex held.
#include "core/str.h"

// "reg_histories" (accounts with a registration history) and "user2mac"
// (accounts with phones assigned by MAC address), in that order.
str get_registration_stats_json();
// "pnp_mwi_notify" (entries of the message-waiting notification table).
str get_pnp_stats_json();
