#pragma once
// The media-file thread: reads and writes audio files one request at a time
// for the call ports; it takes neither run mutex.
//
// Placeholder until the audio file cache exists (SEAMS.md): the thread waits
// and serves nothing.

[[noreturn]] void media_file_thread();
