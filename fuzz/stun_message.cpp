// Reads arbitrary bytes as a STUN message in both forms and encodes the
// answer the SIP intake would give, checking that nothing read lies past the
// input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    str bytes(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    for (int cookie = 0; cookie < 2; cookie++) {
        stun_message message(bytes, cookie != 0);
        if (!message.valid)
            continue;
        if (message.mapped_address.length() > bytes.length() || message.transaction_id.length() > 16)
            abort();
        stun_message answer(stun_binding_success, message.transaction_id, cookie != 0);
        answer.set_mapped_address(bytes.left(size >= 16 ? 16 : 4), 5060);
        if (answer.encode().length() % 4 != 0)
            abort();
    }
    return 0;
}
