#pragma once
// The processors of the RTP thread.
#include <cstdint>

#include "core/str.h"

// The mask that the setting affinity_mask names: its decimal value as an
// unsigned 32-bit number when it is an integer, else 1 (processor 0).
uint32_t media_affinity_mask(const str& setting_text);
// Restricts the calling thread to the processors of affinity_mask and logs
// the outcome; a refusal leaves the thread's affinity as it was.
void set_media_thread_affinity();
