#pragma once
// The control half's side of the server half's media files: dropping a
// file from the audio cache, deleting one, packet captures of calls, and
// the event that a file has been written.
//
// The builders and the event's handler run under ctrl_run_mutex; the
// commands' handlers at the end, in the SIP timer thread under
// srv_run_mutex, hand the work to the media file thread and the capture
// (media/media_file.h, media/packet_capture.h).
#include "core/str.h"

// Command 2: the next play of the file reads it from disk again.
void flush_audio_file(const str& name);
// Command 12: the file leaves the audio cache and, unless keep is set, the
// disk; then the owner's file hook is told.
void delete_media_file(int owner, const str& name, bool keep);
// "pcap/YYYYMMDD/HHMM" in the system's time zone: the stem of a call's
// capture file.
str make_capture_file_name();
// The call's capture stem: the saved one, or a new one saved now, with
// command 72 sent to the call's legs other than call_id, so that they join
// the same capture.
str call_capture_stem(int call, const str& call_id);
// Command 72 for the leg's Call-ID. The first capture of a call (its
// "pcap" cell empty) makes and saves the stem and sends the call's other
// legs into the same capture first. Call 0 or below ends the port's
// capture.
void set_call_pcap(const str& call_id, int call);
// Event 30: [43 domain][73 text][53 file name][16 "true" when the file
// could not be written whole].
void handle_file_written(const str& value);

// Command 72: [19 port number or 240 Call-ID][96 call object number][111
// file name prefix]: the port joins the capture of that call (0 or below:
// leaves its capture). A port not in use or a number that is not one is
// ignored. SIP timer thread, srv_run_mutex held.
void soap_set_pcap(const str& value);

// Command handlers (SIP timer thread, srv_run_mutex held): command 12,
// [85 name][16 "true": only the cached copy], and command 2, [53 name].
void soap_delete_file(const str& value);
void soap_audio_flush(const str& value);
