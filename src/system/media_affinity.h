#pragma once
// The processors of the RTP thread.
#include <cstdint>

#include "core/str.h"

// The mask that the setting affinity_mask names: its decimal value as an
// unsigned 32-bit number when it is an integer, else 1 (the one processor
// of the default, see set_media_thread_affinity).
uint32_t media_affinity_mask(const str& setting_text);
// Notes the processors the process was started with (its inherited
// affinity, as taskset or a container's cgroup gave it). Called once at the
// start, before any thread is made.
void note_inherited_affinity();
// The first processor of the inherited set (noted at the start, else the
// calling thread's own set); 0 when none can be read.
int first_inherited_processor();
// Restricts the calling thread to the processors of affinity_mask and logs
// the outcome; a refusal leaves the thread's affinity as it was. Without a
// mask (the setting is not an integer) the thread runs on one processor:
// the first one of the inherited set, so that an operator's placement of
// the process is kept.
void set_media_thread_affinity();
