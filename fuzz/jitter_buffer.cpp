// Received RTP packets through a port's jitter buffer: sequence numbers,
// codecs and payloads (RFC 4733 events among them) as a peer may send them.
// Input: records of seq (2 bytes, added to a running base so streams can
// run backwards or jump), flags (reset, codec choice), payload length and
// payload. The buffer's invariant must hold after every packet, and an
// event packet never synthesises more than its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/jitter_buffer.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

const int codecs[] = {codec_telephone_event, codec_pcmu, codec_pcma, codec_cn, codec_none, codec_l16,
                      codec_g722, codec_g726_32, codec_gsm, codec_telephone_event};

void check(const jitter_buffer& jb)
{
    if (jb.jitter_count > uint32_t(jitter_buffer::capacity) || jb.played_count < 0 ||
        jb.played_count > jitter_buffer::capacity)
        abort();
    for (uint32_t i = 0; i < jb.jitter_count; i++) {
        for (uint32_t j = i + 1; j < jb.jitter_count; j++)
            if (jb.jitter_entries[i].seq == jb.jitter_entries[j].seq)
                abort();
        for (int k = 0; k < jb.played_count; k++)
            if (jb.jitter_entries[i].seq == jb.played_seqs[k])
                abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (init_codec_table(), true);
    (void)ready;
    codec_context decoder;
    jitter_buffer jb;
    jb.clear();
    int32_t base = 1000;
    uint32_t last_timestamp = 0;
    size_t at = 0;
    while (at + 4 <= size) {
        int32_t delta = int16_t(uint16_t(data[at] << 8 | data[at + 1]));
        uint8_t flags = data[at + 2];
        size_t length = data[at + 3];
        at += 4;
        if (length > size - at)
            length = size - at;
        str payload(reinterpret_cast<const unsigned char*>(data + at), int(length));
        at += length;
        // Mostly small steps, as a real stream makes; sometimes a jump.
        int32_t seq = (flags & 0x80) ? base + delta : base + (delta & 7) - 2;
        base = seq;
        int codec = codecs[(flags >> 2) % (sizeof codecs / sizeof codecs[0])];
        str audio;
        bool gap = false;
        // The timestamp steps with the sequence number, and stands still
        // now and then as an event's does.
        const uint32_t timestamp = (flags & 0x20) ? last_timestamp : uint32_t(seq) * 160;
        last_timestamp = timestamp;
        jb.run_through_jitter_buffer(decoder, (flags & 2) ? -1 : 101, seq, codec, payload, timestamp,
                                     (flags & 1) != 0 && (flags & 0x40) != 0, audio, gap);
        // Two packets can come out of one call (the overflow and its
        // successor run) plus up to two more in order; each gives at most
        // one event bound or a decoded packet.
        if (audio.length() > 8 * (jitter_buffer::max_tone_bytes + 161) + 65536)
            abort();
        check(jb);
    }
    return 0;
}
