// Reads arbitrary bytes as a STUN message in both forms, runs both checks and
// re-encodes what was read, as the SIP intake and the RTP thread would;
// nothing read may lie past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/stun.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    str bytes(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    for (int cookie = 0; cookie < 2; cookie++) {
        stun_message message(bytes, cookie != 0);
        if (message.transaction_id.length() > bytes.length())
            abort();
        message.check_integrity(str("password"));
        message.check_fingerprint();
        if (message.attribute(stun_attribute_username).length() > bytes.length())
            abort();
        stun_message answer(stun_binding_success, message.transaction_id, cookie != 0);
        answer.set_mapped_address(bytes.left(size >= 16 ? 16 : 4), 5060);
        *answer.slot(stun_attribute_username) = message.attribute(stun_attribute_username);
        answer.set_integrity_key(str("key"));
        answer.set_fingerprint();
        str wire = answer.encode();
        if (wire.length() % 4 != 0)
            abort();
        stun_message back(wire, cookie != 0);
        if (!back.check_fingerprint() || !back.check_integrity(str("key")))
            abort();
    }
    return 0;
}
