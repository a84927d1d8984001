// The audio source of a call port. The direct path avoids decoding and
// encoding when two legs share a codec and nothing is mixed in.
#include "media/port_audio_source.h"

#include "media/audio_ops.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/port_media.h"
#include "media/rtp_destinations.h"

namespace {

const int frame_bytes = 160;

str silence()
{
    static const str zeros = [] {
        str s;
        unsigned char* p = s.writable(frame_bytes);
        for (int i = 0; i < frame_bytes; i++)
            p[i] = 0;
        return s;
    }();
    return zeros;
}

// Takes the frame at the read position out of the slot.
str take_frame(relay_slot& slot, int& codec)
{
    const str frame = slot.frames[slot.read];
    codec = slot.codecs[slot.read];
    slot.read = (slot.read + 1) & (relay_ring_size - 1);
    return frame;
}

bool has_recorder_of_channels(const call_port& port, bool stereo)
{
    (void)port;
    // Recorders have no channel count until their writers are wired in; all
    // are mono meanwhile.
    return !stereo && !port.recorders.empty();
}

}  // namespace

str get_10ms(call_port& port, int wanted_codec)
{
    int sources = 0;
    relay_slot* only = nullptr;
    for (relay_slot& slot : port.relay) {
        if (slot.source >= 0) {
            sources++;
            only = &slot;
        }
    }
    const bool direct = sources == 1 && port.player == nullptr && port.moh == nullptr && port.recorders.empty() &&
                        port.listeners.empty();
    if (direct) {
        if (relay_frame_count(*only) == 0) {
            port.empty_frames++;
            return encode_audio(port.codec, wanted_codec, silence());
        }
        if (only->codecs[only->read] == wanted_codec) {
            int codec = 0;
            return take_frame(*only, codec);
        }
    }
    str mix = silence();
    for (relay_slot& slot : port.relay) {
        if (relay_frame_count(slot) == 0)
            continue;
        int codec = 0;
        const str frame = take_frame(slot, codec);
        const str samples = codec == codec_internal ? frame : decode_audio(port.codec, codec, frame, false);
        add_signal(mix, samples);
    }
    if (!port.recorders.empty() || !port.listeners.empty()) {
        const str received = get_recording(port.recording_ring, port.recording_read, port.recording_write);
        str mono = silence();
        set_signal(mono, mix);
        if (!received.is_empty())
            add_signal(mono, received);
        str stereo;
        if (has_recorder_of_channels(port, true))
            stereo = stereo_signal(mix, received.is_empty() ? silence() : received);
        if (!port.recording_paused && !port.recorders.empty())
            write_to_recorders(port, mono, stereo);
        if (!port.listeners.empty())
            send_to_listeners(port, mono);
    }
    return encode_audio(port.codec, wanted_codec, mix);
}
