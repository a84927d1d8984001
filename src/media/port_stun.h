#pragma once
// STUN on the RTP socket of a port that runs no ICE of its own.
//
// Placeholder until the STUN answer exists (SEAMS.md): nothing is answered.
// RTP thread, srv_run_mutex held.
#include "core/clock.h"
#include "core/str.h"
#include "net/ip_address.h"

struct call_port;

void on_stun(call_port& port, const str& packet, const ip_address& source, time_ns time);
