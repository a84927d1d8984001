#pragma once
// The whole contents of every audio file a player has open, by file name,
// so that many ports play one prompt from one read. Filled and swept only
// by fd_audio_prepare (media_file.h); players look names up and keep their
// own copy. Everything here runs under srv_run_mutex; the media file
// thread never touches the cache. Entries go only in the sweep of a later
// read-close or by forget, never by a timer.
#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/str.h"

struct audio_cache_entry {
    int32_t usage = 0;          // read-opens minus read-closes
    int32_t time_to_live = 0;   // seconds: 3600 with the long-cache flag, else 60
    time_ns expiry;             // monotonic; zero is unset
    str contents;
};

extern std::map<str, audio_cache_entry> wav_cache;

// A read-open of a cached name: one more user, expiry renewed. False when
// the name is not cached.
bool wav_cache_open_hit(const str& name);
// The read of a file is complete: the entry (new or found) gets usage 1.
void wav_cache_insert(const str& name, const str& contents, bool long_cache);
// A read-close: one user less, then expired unused entries are dropped.
void wav_cache_release(const str& name);
void wav_cache_forget(const str& name);
// nullptr when the name is not cached.
const audio_cache_entry* wav_cache_lookup(const str& name);

// For the control half; each takes srv_run_mutex.
str get_audio_stat();
str get_cache_filenames();
