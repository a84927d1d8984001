#pragma once
// The control half's side of the server half's media files: dropping a
// file from the audio cache, deleting one, packet captures of calls, and
// the event that a file has been written.
//
// The server half's handlers of these commands live with the media file
// thread and the capture (media/media_file.h, media/packet_capture.h).
// Everything here runs under ctrl_run_mutex.
#include "core/str.h"

// Command 2: the next play of the file reads it from disk again.
void flush_audio_file(const str& name);
// Command 12: the file leaves the audio cache and, unless keep is set, the
// disk; then the owner's file hook is told.
void delete_media_file(int owner, const str& name, bool keep);
// "pcap/YYYYMMDD/HHMM" in the system's time zone: the stem of a call's
// capture file.
str make_capture_file_name();
// Command 72 for the leg's Call-ID. The first capture of a call (its
// "pcap" cell empty) makes and saves the stem and sends the call's other
// legs into the same capture first. Call 0 or below ends the port's
// capture.
void set_call_pcap(const str& call_id, int call);
// Event 30: [43 domain][73 text][53 file name][16 "true" when the file
// could not be written whole].
void handle_file_written(const str& value);
