#pragma once
// The busy-lamp state behind a star code (for example the do-not-disturb
// toggle) for one account, and the subscribers that watch it.
//
// Placeholder until presence exists (SEAMS.md): nothing is kept or sent;
// the calls are kept for tests (star_code_lamp_seam). Control half.
#include <cstdint>
#include <vector>

#include "core/str.h"

void set_star_code_dialog_state(int account, const str& code, bool on);

struct star_code_lamp_record {
    struct change {
        int account = 0;
        str code;
        bool on = false;
    };
    std::vector<change> changes;
};
extern star_code_lamp_record star_code_lamp_seam;
