#pragma once
// "##" on a call: the leg that typed it leaves for a call of its own that
// runs the domain's call-management star code.
//
// Placeholder until the call handler builds it (SEAMS.md): nothing moves;
// the requests are kept for tests. Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

void process_double_pound(int domain, int call, int leg);

extern std::vector<str> double_pound_seam;  // "<call> <leg>"
