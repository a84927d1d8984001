// libFuzzer target: the multipart bodies of chat messages as a client
// posts them: the first bytes up to a NUL are the boundary, the rest the
// body; every part is read as a header block and a body, as the chat does.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/codec.h"
#include "core/str.h"
#include "web/rest_users/chat_messages.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t length = nul ? static_cast<size_t>(nul - data) : size;
    const str boundary(data, static_cast<int>(length));
    const size_t rest = nul ? size - length - 1 : 0;
    const str body(nul ? nul + 1 : data + size, static_cast<int>(rest));
    if (boundary.is_empty())
        return 0;
    for (const str& part : split_multipart_body(body, boundary)) {
        const str headers = get_message_headers(part);
        (void)headers.get_header(str("content-type"), ':', str(" \t"));
        (void)base64_decode(get_message_body(part));
    }
    return 0;
}
