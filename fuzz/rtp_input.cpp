// Datagrams on an RTP input port: header walk, decoding into the ring and
// the readers that follow it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/codec_table.h"
#include "media/rtp_input.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        init_codec_table();
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    static rtp_input input;
    static uint16_t reader = 0;
    // The first byte picks the codec, the rest is the datagram.
    static const char* const codecs[] = {"l16l", "l16b", "pcmu", "pcma"};
    input.set_codec(str(codecs[data[0] & 3]));
    str packet(reinterpret_cast<const unsigned char*>(data + 1), static_cast<int>(size - 1));
    input.on_rtp(packet, ip_address(), time_ns(int64_t(data[0]) * 50000000));
    str got = input.get_samples(reader, (data[0] & 4) != 0, 80);
    if (got.length() != 160)
        abort();
    return 0;
}
