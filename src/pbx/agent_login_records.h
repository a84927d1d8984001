#pragma once
// The agent login history: one record per agent group of an account when
// it enters or leaves its groups for a reason (for example "dnd").
//
// Placeholder until call distribution exists (SEAMS.md): nothing is
// written; the calls are kept for tests (agent_login_seam). Control half.
#include <vector>

#include "core/str.h"

void write_agent_login_records(int account, const str& reason, bool active);

struct agent_login_record {
    struct entry {
        int account = 0;
        str reason;
        bool active = false;
    };
    std::vector<entry> entries;
};
extern agent_login_record agent_login_seam;
