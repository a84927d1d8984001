#pragma once
// The small operations on audio frames that the send path, the port audio
// source and the receive path share, and the DTMF report to the control
// half.
//
// A frame is 10 ms of 16-bit signed samples at 8000 Hz, host byte order,
// held in a str: 80 samples, 160 bytes; an empty str means no frame. Every
// sum saturates at -32767..32767 (-32768 is never produced), so a mix of
// loud sources clips instead of wrapping into noise.
//
// The functions work on the caller's frames and on the call port fields
// they are handed by reference (music-on-hold gain, recording ring); they
// run in the RTP or SIP timer thread under srv_run_mutex and keep no state
// of their own.
#include <array>
#include <cstdint>
#include <vector>

#include "core/str.h"

constexpr int frame_samples = 80;
constexpr int frame_bytes = 160;
constexpr int32_t moh_unity_gain = 65536;
// 2.56 s of received audio: what arrives while the media clock is held up
// (a starved RTP thread skips the ticks it missed) waits here instead of
// being dropped, and the next ticks write it (recording_backlog_frames).
constexpr int recording_ring_size = 256;
// Frames the ring holds in the usual run (a packet of up to 120 ms and
// its jitter); beyond them a tick writes the backlog at once.
constexpr int recording_backlog_frames = 12;

// Copies min(lengths) bytes of source over destination; the destination
// keeps its length.
void set_signal(str& destination, const str& source);
// Adds source to destination sample by sample over min(lengths) / 2
// samples, saturating; the rest of the destination stays.
void add_signal(str& destination, const str& source);
// Interleaves left and right; a short or empty right gives silence on the
// right channel, an empty left an empty result.
str stereo_signal(const str& left, const str& right);

// Adds music to destination with the port's music-on-hold gain (65536 is
// unity). A ramp (step not 0) moves the gain by one step per sample, and
// stops exactly on the target, clearing the step.
void mix_moh(str& destination, const str& music, int32_t& moh_gain, int32_t& moh_gain_step,
             int32_t moh_gain_target);

// The ring in which the receive path leaves the peer's decoded audio for
// recorders and listeners: it holds (write - read) mod recording_ring_size
// frames, at most one less. Its slots are made by the first frame added
// (a port that is never recorded or listened to holds none). add_recording
// drops the frame when the ring is full or when the write position is out
// of range; get_recording gives the oldest frame or an empty one;
// recording_queued counts the frames held (0 for positions out of range).
using recording_frames = std::vector<str>;
void add_recording(recording_frames& recording_ring, int32_t& recording_read, int32_t& recording_write,
                   const str& frame);
str get_recording(recording_frames& recording_ring, int32_t& recording_read, int32_t recording_write);
int32_t recording_queued(int32_t recording_read, int32_t recording_write);

// The key character a DTMF code is reported as (the code taken as a signed
// byte): 0-9, 10 '*', 11 '#', 16 'R', 31 'S', and the characters 0-9, '*',
// '#' and 'F' themselves; 0 for a code that is not reported.
char dtmf_report_char(int code);
// Posts the key of a code as the DTMF event of the port; a code that is not
// reported is ignored.
void handle_dtmf(int port_index, int code);
