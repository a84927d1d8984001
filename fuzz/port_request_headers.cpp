// A received request of any form through the header readers of a call
// port: auto-answer (Alert-Info, Call-Info, Answer-Mode), privacy, the keys
// of a dtmf-relay body and the status line of a transfer's progress. None
// may fail; a key is always a number, and a progress body is empty or one
// status line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/text_util.h"
#include "sip/message.h"
#include "sip/port_received.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 14)
        return 0;
    const str text(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    const sip_message request(text);
    auto_answer_requested(request);
    privacy_requested(request);
    for (const sip_body& body : request.bodies)
        for (const str& part : body.texts)
            for (const str& line : str_split(part, '\n')) {
                const int equals = line.find_char('=');
                if (equals >= 0)
                    info_dtmf_signal(line.substr_from(equals + 1).trim(str(" \t\r\n")));
            }
    const str frag = refer_sipfrag(text);
    if (!frag.is_empty() && (frag.left(8) != "SIP/2.0 " || frag.right(2) != "\r\n"))
        abort();
    return 0;
}
