#pragma once
// Recordings between the halves: a port's recordings (command 75, into a
// WAV file or to a recording server over SIP), a conference room's
// (commands 86 and 87), pausing a port's recordings (command 70) and the
// final name of a running recording (command 5).
//
// Builders run in the control half (main or job thread, ctrl_run_mutex
// held; conference_recordings needs no lock of its own); handlers in the
// SIP timer thread (srv_run_mutex held).
//
// Every file name a handler writes to stays inside the recordings folder
// ("recordings/", relative, no ".."); anything else is refused with a log
// line and nothing is recorded or renamed.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "media/port_lookup.h"

// Command 75: [19 port | 240 Call-ID][64 key][108 format][109 file or
// "sip:"/"sips:" URI, empty to stop][48 max seconds, when recording and
// max_rec_duration is above 0][9 append]["99 announcement", when given].
// announcement: the prompt list already resolved into server file names;
// the caller posts the command once those files are at hand.
str call_recording_command(const port_reference& port, const str& key, const str& file, const str& format,
                           bool append, const str& announcement);
void set_call_recording(const port_reference& port, const str& key, const str& file, const str& format, bool append,
                        const str& announcement);

// Command 86 (19 is the room number), posted; the room's entry of
// conference_recordings is set (a second start overwrites it).
void set_conference_recording(int room, const str& key, const str& file, const str& format, bool append);
// Without an entry for the room: false, outputs untouched, nothing posted.
// Else the outputs take the entry, which is removed, and command 87 is
// posted.
bool end_conference_recording(int room, time_ms& start, str& format, str& file);
bool is_conference_recorded(int room);
// Forgets every entry (tests, restart of the control half).
void clear_conference_recordings();

// Command 70: [19 port][84 "true" to pause, "false" to resume].
void set_mute_recording(const port_reference& port, bool muted);
// Command 5: [19 port][64 key][109 new final name].
void change_record_filename(const port_reference& port, const str& key, const str& name);

// What a phone supplied (a client matter code and the like) made fit for a
// file name: only its characters 0-9, A-Z and a-z are kept.
str file_name_text(const str& supplied);
// Whether a recording may be written under the name: confined and inside
// "recordings/".
bool is_recording_name(const str& name);
// Whether the name is the URI of a recording server (scheme "sip" or
// "sips"): the recording is then sent there over a call leg of its own.
bool is_recording_server_uri(const str& name);

void soap_set_recording(const str& value);
void soap_set_conf_recording(const str& value);
void soap_end_conf_recording(const str& value);
void soap_set_mute_recording(const str& value);
void soap_change_record_filename(const str& value);

// SIP recording legs started, and the legs that found no free port.
extern int64_t recording_legs_started;
