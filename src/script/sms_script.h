#pragma once
// Text messages received through a provider's hook, handed to the script
// "sms.js".
//
// Placeholder until the script host exists (SEAMS.md): no script runs; the
// calls are counted and the last body kept.
#include <cstdint>

#include "core/str.h"

void script_receive_sms(int domain, const str& method_token, const str& path, const str& body);

struct sms_script_seam_state {
    int64_t calls = 0;
    str last_body;
};
extern sms_script_seam_state sms_script_seam;
