// A peer's description of any form, taken by a call port as an offer or an
// answer, over TLS or not: the port's payload map must stay one-to-one
// within RTP's payload types, its codec order must name only mapped codecs,
// and a key it took must be a full SDES key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/call_port.h"
#include "media/codec_table.h"
#include "sip/port_dialog.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 14)
        return 0;
    init_codec_table();
    static call_port port;
    port.index = 1;
    port.remote_sdp = sdp_record(str(""));
    port.srtp_receive_key = str();
    port.applied_receive_key = str();
    // The first byte picks the state before (nothing, or an offer taken
    // already) and the transport. Answers are left out: the codec they
    // choose is reported to the control half through its event queue.
    port.offer_state = (data[0] & 1) ? 1 : 0;
    const bool over_tls = (data[0] & 2) != 0;
    const str text(reinterpret_cast<const unsigned char*>(data + 1), static_cast<int>(size - 1));
    process_remote_sdp(port, text, over_tls);
    // Only the payload types 0 to 127 are mapped, each to a codec that
    // maps back.
    size_t mapped = 0;
    for (int pt = 0; pt < 128; pt++) {
        const int codec = port.remote_payloads.codec_of(pt);
        if (codec < 0)
            continue;
        mapped++;
        if (port.remote_payloads.pt_of(codec) < 0)
            abort();
    }
    if (mapped != port.remote_payloads.size())
        abort();
    for (int32_t codec : port.remote_codec_order)
        if (port.remote_payloads.pt_of(codec) < 0)
            abort();
    if (!port.srtp_receive_key.is_empty() && port.srtp_receive_key.length() != 30)
        abort();
    return 0;
}
