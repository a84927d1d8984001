#pragma once
// What the control half does with a file the media file thread finished
// writing (a recording, a received fax document or a packet capture).
#include "core/str.h"

// Tells the file hook (system/file_notify.h); a packet capture ("pcap/...
// .pcap") is only logged ("Received PCAP file %s"); any other file is the
// recording, voicemail or fax (text: the number of pages) it belongs to.
// Placeholder for the last step (SEAMS.md): nothing is filed yet.
// Control half, ctrl_run_mutex held.
void on_media_file_written(int domain, const str& text, const str& name);
