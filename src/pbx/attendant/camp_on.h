#pragma once
// Camp-on: whether a caller who meets a busy extension may be offered to
// wait for it. Control half, ctrl_run_mutex held.
//
// Placeholder until camp-on exists (SEAMS.md): no caller is offered
// camp-on unless a test asks for it.
#include <cstdint>

bool is_camp_on_allowed(int call, int leg, int domain, int account);

struct camp_on_seam_record {
    bool allowed = false;  // what is_camp_on_allowed answers
    int64_t asked = 0;
};
extern camp_on_seam_record camp_on_seam;
