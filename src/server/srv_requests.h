#pragma once
// Requests of the control half to the server half about its own state.
//
// Placeholder until the command bridge exists (SEAMS.md): nothing is posted;
// the requests are counted for tests.
#include <cstdint>

// Posts the refresh of all trunk registrations.
void refresh_trunk_registrations();
// Posts the reset command: the server half drops its call state.
void reset_srv();

extern int64_t trunk_refresh_requests;
extern int64_t srv_reset_requests;
