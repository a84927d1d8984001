#pragma once
// Stored audio played in the browser: "audio.wav" (by "type"),
// "message.wav" (a voicemail message), "playback.wav" (the recordings of
// the session's current account) and "playrec.wav" (a call recording). The
// session must be allowed to hear the row named; the file is delivered as a
// 16-bit PCM WAV stream.
//
// Control main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// False when declined (no right, no row, no file, a file that cannot be
// opened): routing goes on.
bool audio_request(tcp_connection& connection, const str& path);
