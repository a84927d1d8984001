// What a call port plays and records, as the control half's commands set
// it: the play list, the music on hold, the named recordings, and the move
// of that state to another port when a dialog changes legs. Everything runs
// under srv_run_mutex (commands in the SIP timer thread, the frames that
// read this state in the RTP thread).
//
// The player and the music source cannot be shared by two ports: the state
// copy hands them over, and the source port is left with nothing playing.
#include "media/port_playback.h"

#include <utility>

#include "core/log.h"
#include "core/text_util.h"
#include "media/audio_player.h"
#include "media/call_port.h"
#include "media/port_media.h"
#include "media/recording_writer.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"

void call_port::set_play_file(const str& text, bool long_cache)
{
    if (text == play_list)
        return;
    if (player)
        player->close();
    play_long_cache = long_cache;
    play_queue.clear();
    for (const str& name : str_split_list(text, ' ')) {
        if (!name.is_empty())
            play_queue.push_back(name);
    }
    if (!play_queue.empty()) {
        if (!player)
            player = std::make_unique<audio_player>();
        player->open(play_queue.front(), play_long_cache);
        play_queue.erase(play_queue.begin());
        play_end_pending = !player->is_open();
    }
    play_list = text;
    determine_pt_mode(*this);
}

void call_port::set_moh_file(const str& text, const str& start)
{
    if (text == moh_file)
        return;
    moh_file = text;
    if (!text.is_empty()) {
        if (!moh)
            moh = std::make_unique<audio_source>();
        moh->open(index, text, start);
    } else if (moh) {
        moh->close();
    }
    determine_pt_mode(*this);
    // Music starts at once, also on a port whose clock was idle.
    start_sending(*this);
}

void add_record_file(call_port& port, const str& name, const str& file, int format, int gain, bool flag)
{
    if (file.is_empty()) {
        auto it = port.recorders.find(name);
        if (it != port.recorders.end()) {
            if (it->second.writer)
                it->second.writer->close();
            port.recorders.erase(it);
        }
        determine_pt_mode(port);
        return;
    }
    port_recording& recording = port.recorders[name];
    recording.format = format;
    recording.gain = gain;
    recording.flag = flag;
    recording.file_name = file;
    if (!recording.writer)
        recording.writer = std::make_unique<record_file>();
    // Recordings report with the port's domain, so that the written file is
    // filed where the call belongs.
    recording.writer->open(port.log_domain, file, wav_codec(uint8_t(format)), gain, flag);
    determine_pt_mode(port);
}

void call_port::change_record_filename(const str& name, const str& final_name)
{
    auto it = recorders.find(name);
    if (it == recorders.end() || !it->second.writer)
        return;
    it->second.writer->set_final_name(final_name);
}

void call_port::copy_state(call_port& source)
{
    PBX_LOG_DOMAIN(fac_media, 9, log_domain, "Port %d: Copy state from %d", format_arg_int(index),
                   format_arg_int(source.index));
    play_list = source.play_list;
    play_queue = source.play_queue;
    player = std::move(source.player);
    play_loop = source.play_loop;
    report_play_end = source.report_play_end;
    play_end_pending = source.play_end_pending;
    report_dtmf = source.report_dtmf;
    moh = std::move(source.moh);
    // The music's remembered position follows the port that plays it.
    if (moh)
        moh->key = index;
    moh_gain = source.moh_gain;
    moh_gain_step = source.moh_gain_step;
    moh_gain_target = source.moh_gain_target;
    moh_file = source.moh_file;
    // The source gave its player and music away: its texts would otherwise
    // name files it no longer plays, and the same text sent to it again
    // would change nothing.
    source.play_list.clear();
    source.play_queue.clear();
    source.play_end_pending = false;
    source.moh_file.clear();

    for (int32_t other : rtp_dest) {
        if (call_port* q = get_call_port(other))
            release_relay_slot(*q, index, 0);
    }
    rtp_dest.clear();
    set_conference(*this, source.conference);
    ring_timer = source.ring_timer;
    determine_pt_mode(*this);
}

void write_to_recorders(call_port& port, const str& mono, const str& stereo)
{
    for (auto& [name, recording] : port.recorders) {
        if (!recording.is_open())
            continue;
        const str& frame = recording.is_stereo() && !stereo.is_empty() ? stereo : mono;
        recording.writer->write(frame);
        recording.frames_written++;
        recording.bytes_written += frame.length();
    }
}

void forget_audio_position(int key)
{
    audio_source_positions.erase(key);
}
