#pragma once
// Delivers a stored audio file (prompt, voicemail message, recording) to a
// web client as a plain 16-bit linear WAV, whatever the file's own codec,
// one piece of at most 8192 bytes at a time, so a connection never holds
// more than one piece of a long recording.
//
// Each web connection owns one reader and uses it from the main thread: the
// request handler opens the file, announces total_length as the body's
// length, and the connection's writer calls read whenever it can send more,
// until the reader closes itself after the last piece. The file is read
// directly, not through the media file thread.
//
// The file is outside input: chunk sizes are checked against the file, the
// data part is cut to what the file holds, so the announced length is the
// length delivered; a file that ends early while it is read is logged and
// the reader closes.
#include <cstdint>

#include "core/str.h"
#include "net/connection/body_stream.h"

struct gsm_state;
class tcp_connection;

class wav_reader : public body_stream {
public:
    wav_reader() = default;
    ~wav_reader() override;
    wav_reader(const wav_reader&) = delete;
    wav_reader& operator=(const wav_reader&) = delete;

    // Opens a file named relative to the working directory ("\" read as
    // "/"). Afterwards is_open tells whether it can be delivered: a name
    // outside the working directory, a missing file, one that is not
    // RIFF/WAVE and one whose format cannot be delivered (only 16-bit
    // linear mono or stereo, mu-law and GSM in the WAV49 layout can) leave
    // the reader closed, with a log line.
    void open(const str& file_name);
    bool is_open() const override { return descriptor >= 0; }
    // The whole body: the 44-byte header and the decoded data.
    int64_t total_length() const override { return decoded_length + 44; }
    // The next piece, the header first; empty when nothing more comes.
    str read() override;
    void close();

    int descriptor = -1;
    str name;
    int64_t remaining = 0;        // bytes of the data chunk not yet read
    int64_t decoded_length = 0;   // bytes of 16-bit output the data gives
    int codec = 0;                // wav_codec: 49, 7, 1, 2; 0 not deliverable
    str header;                   // sent with the first piece
    gsm_state* gsm = nullptr;     // codec 49 only

private:
    bool read_exactly(unsigned char* buffer, int64_t n);
};

// Opens the file (as wav_reader::open) as the connection's streamed answer,
// in place of any before it; false, with none left, when it cannot be
// delivered.
bool stream_wav_file(tcp_connection& connection, const str& file_name);
