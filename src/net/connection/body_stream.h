#pragma once
// An answer's body that a connection (net/connection/tcp_connection.h)
// sends piece by piece as its socket takes them, owned by the connection
// while it is sent: a stored audio file decoded on the way
// (media/wav_reader.h). Main thread, ctrl_run_mutex held, as the
// connection.
#include <cstdint>

#include "core/str.h"

class body_stream {
public:
    virtual ~body_stream() = default;
    // Whether pieces remain; the stream closes itself after its last one.
    virtual bool is_open() const = 0;
    // The length of the whole body, announced before the first piece.
    virtual int64_t total_length() const = 0;
    // The next piece; empty when nothing more comes.
    virtual str read() = 0;
};
