// Reads arbitrary bytes as an NTLM CHALLENGE message and, when it was read,
// answers it both ways; checks that what was read stays within the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "core/codec.h"
#include "sip/ntlm.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    str raw(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    str text = base64_encode(raw, 1 << 20);
    for (bool v2 : {false, true}) {
        ntlm_context c;
        c.parse_challenge(text, v2, 1700000000);
        if (!c.parsed)
            continue;
        if (c.target_info.length() > raw.length() || c.user_domain.length() > raw.length())
            abort();
        if (ntlm_authenticate_message(c, "dom\\user", "secret").is_empty())
            abort();
    }
    return 0;
}
