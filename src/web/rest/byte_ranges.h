#pragma once
// Answers to byte-range requests ("Range: bytes=first-last") of audio
// files: "206 Partial Content" with the slice, or nothing at all (false),
// after which the caller answers with the whole file. A range that starts
// at byte 0 is served only for a WAV of the kinds phones and browsers play
// directly; others are converted by the caller's whole-file answer.
// "bytes=-N" is the last N bytes; a first byte at or past the end is
// answered "416 Range Not Satisfiable" (true); a range that is no number,
// does not fit, or ends before it starts gives false.
//
// Main thread, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

class tcp_connection;

// Served for a range without a last byte.
constexpr int open_range_bytes = 122880;

// What an answer of send_file_range covered: partial when "206 Partial
// Content" went out (not for a 416), with its first byte and the length
// the request asked for (before clipping at the end of the file).
struct served_range {
    bool partial = false;
    int64_t first = 0;
    int64_t requested = 0;
};

// A file under the working directory.
bool send_file_range(tcp_connection& connection, const str& path);
bool send_file_range(tcp_connection& connection, const str& path, served_range& served);
// Content held in memory, with its Last-Modified text ("" for none).
bool send_content_range(tcp_connection& connection, const str& content, const str& last_modified);
