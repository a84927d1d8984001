// Cuts SIP and HTTP messages from an arbitrary stream as a connection's
// receiver does, checking that every message lies inside the buffer, that
// the loop always consumes input, and that the SIP parser given a cut
// message finds the same header end and body as the framing did.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/framing.h"
#include "sip/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    for (int http = 0; http < 2; http++) {
        str buffer(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
        for (;;) {
            str message;
            str expect;
            const frame_status status =
                http ? frame_http_message(buffer, message, expect) : frame_sip_message(buffer, message);
            if (status != frame_status::complete)
                break;
            const int skipped = buffer.skip_blank_prefix();
            if (message.is_empty() || skipped + message.length() > buffer.length())
                abort();
            if (!http) {
                const sip_message parsed(message);
                const int body = parsed.body_text.length();
                if (body > message.length() || parsed.body_text != message.substr_from(message.length() - body))
                    abort();
            }
            buffer = buffer.substr_from(skipped + message.length());
        }
    }
    return 0;
}
