// The audio source of a call port. The direct path avoids decoding and
// encoding when two legs share a codec and nothing is mixed in; prompts,
// music on hold and the fax modem's signal always go through the mix.
#include "media/port_audio_source.h"

#include "core/hooks.h"
#include "core/text_util.h"
#include "media/audio_ops.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/port_media.h"
#include "media/rtp_destinations.h"

namespace {

const str& silence_frame()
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

str silence()
{
    return silence_frame();
}

// A mix that still views the shared silence frame: nothing was written
// into it (every signal added makes it a copy of its own first).
bool is_untouched_silence(const str& mix)
{
    return mix.length() == frame_bytes && mix.bytes() == silence_frame().bytes();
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
    for (const auto& [name, recording] : port.recorders) {
        if (recording.is_stereo() == stereo)
            return true;
    }
    return false;
}

// The names of a play list, blanks between them, empty names dropped.
void fill_queue(call_port& port)
{
    port.play_queue.clear();
    for (const str& name : str_split_list(port.play_list, ' ')) {
        if (!name.is_empty())
            port.play_queue.push_back(name);
    }
}

// Opens the next queued name and mixes its first frame in when it is full.
void start_next_file(call_port& port, str& mix)
{
    port.player->open(port.play_queue.front(), port.play_long_cache);
    port.play_queue.erase(port.play_queue.begin());
    const str frame = port.player->read(frame_bytes);
    if (frame.length() == frame_bytes)
        add_signal(mix, frame);
}

// Step of the player: one frame, or the end of a file and the start of the
// next one in the same 10 ms.
void play_frame(call_port& port, str& mix)
{
    if (!port.play_ready) {
        // Before the answer a prompt is early media; after it, a peer that
        // sent nothing yet gets the prompt once the path has had time to
        // open (more than 50 packets out).
        if (port.state_code < 200 || port.packets_sent > 50)
            port.play_ready = true;
        return;
    }
    const str frame = port.player->read(frame_bytes);
    if (frame.length() == frame_bytes) {
        add_signal(mix, frame);
        return;
    }
    port.player->close();
    if (!port.play_queue.empty()) {
        start_next_file(port, mix);
        return;
    }
    if (port.report_play_end)
        hooks::port_playback_end(port.index, port.play_list);
    if (port.play_loop) {
        fill_queue(port);
        if (!port.play_queue.empty())
            start_next_file(port, mix);
    } else {
        port.play_list.clear();
        port.play_queue.clear();
    }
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
    const bool direct = sources == 1 && !port.is_playing() && !port.has_moh() && port.recorders.empty() &&
                        port.listeners.empty();
    if (direct) {
        if (relay_frame_count(*only) == 0) {
            port.empty_frames++;
            return encode_silence(port.codec, wanted_codec, silence());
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
    // The modem's signal replaces what the legs sent; prompts and music are
    // still heard over it.
    if (port.audio_fax && !port.audio_fax->is_idle())
        mix = port.audio_fax->output(frame_samples);
    if (port.is_playing())
        play_frame(port, mix);
    if (!port.is_playing() && port.play_end_pending) {
        if (port.report_play_end)
            hooks::port_playback_end(port.index, port.play_list);
        port.play_end_pending = false;
    }
    if (port.has_moh()) {
        const str music = port.moh->get(frame_bytes);
        if (music.length() == frame_bytes)
            mix_moh(mix, music, port.moh_gain, port.moh_gain_step, port.moh_gain_target);
    }
    if (!port.recorders.empty() || !port.listeners.empty()) {
        const str received = get_recording(port.recording_ring, port.recording_read, port.recording_write);
        str mono = silence();
        set_signal(mono, mix);
        if (!received.is_empty())
            add_signal(mono, received);
        str stereo;
        if (has_recorder_of_channels(port, true)) {
            stereo = silence();
            set_signal(stereo, mix);
            stereo = stereo_signal(stereo, received.is_empty() ? silence() : received);
        }
        if (!port.recording_paused && !port.recorders.empty())
            write_to_recorders(port, mono, stereo);
        if (!port.listeners.empty())
            send_to_listeners(port, mono);
        // More received audio waits than a packet and its jitter leave: the
        // clock skipped ticks (its thread was held up) while the peer's
        // packets queued. It is written now, in order, so a recording keeps
        // all the peer sent instead of losing it to a full ring.
        while (recording_queued(port.recording_read, port.recording_write) > recording_backlog_frames) {
            const str late = get_recording(port.recording_ring, port.recording_read, port.recording_write);
            if (late.is_empty())
                break;
            const str late_stereo = stereo.is_empty() ? str() : stereo_signal(silence(), late);
            if (!port.recording_paused && !port.recorders.empty())
                write_to_recorders(port, late, late_stereo);
            if (!port.listeners.empty())
                send_to_listeners(port, late);
        }
    }
    // Nothing waited, played or was heard: the port sends silence, as it does
    // on every tick while its peer sends nothing.
    if (is_untouched_silence(mix))
        return encode_silence(port.codec, wanted_codec, mix);
    return encode_audio(port.codec, wanted_codec, mix);
}
