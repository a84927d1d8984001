// Received media bytes of every kind: an RTP payload decoded by each codec,
// an SRTP and an SRTCP packet unprotected by a keyed context, and RTCP-XR
// blocks of a peer. The first byte chooses the codec.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/quality/stream_stats.h"
#include "media/security/srtp.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    static bool ready = false;
    if (!ready) {
        init_codec_table();
        ready = true;
    }
    static codec_context context;
    str payload(reinterpret_cast<const unsigned char*>(data + 1), static_cast<int>(size - 1));
    int codec = data[0] % 16;
    str samples = decode_audio(context, codec, payload, (data[0] & 0x80) != 0);
    // The internal codec passes bytes through unchanged; every other codec
    // gives whole samples.
    if (codec != codec_internal && samples.length() % 2 != 0)
        abort();
    encode_audio(context, codec, samples.left(640));

    static srtp_context srtp;
    if (!srtp.enabled) {
        srtp.tag_length = 10;
        srtp.set_key(str('\x01', 16), str('\x02', 14), str('\0', 4));
    }
    srtp.mki_length = data[0] & 0x40 ? 4 : 0;
    str rtp = payload, rtcp = payload;
    unprotect_rtp(srtp, rtp, (data[0] & 0x20) != 0);
    unprotect_rtcp(srtp, rtcp);

    static rtp_stream_stats stats;
    stats.on_rrt(payload, 1000);
    stats.on_dlrr(payload, str("\x01\x02\x03\x04", 4), 1700000000000LL);
    stats.parse_xr_attribute(payload);
    return 0;
}
