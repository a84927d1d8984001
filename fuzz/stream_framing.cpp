// Cuts SIP and HTTP messages from an arbitrary stream as a connection's
// receiver does, checking that every message lies inside the buffer, that
// the loop always consumes input, that the SIP parser given a cut message
// finds the same header end and body as the framing did, and that a
// chunked body decodes to the same bytes whatever pieces it arrives in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/framing.h"
#include "net/http_request_framing.h"
#include "sip/message.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

// One pass of a server's HTTP receiver over the buffer, handing the bytes
// in pieces of the given size; the decoded bodies joined, and whether the
// stream was refused.
str read_http_stream(const str& stream, int piece, bool& refused)
{
    str decoded;
    str buffer;
    http_chunked_body chunks(1 << 20);
    bool in_chunks = false;
    refused = false;
    for (int at = 0; at < stream.length(); at += piece) {
        buffer.append(stream.substr(at, piece));
        for (;;) {
            if (in_chunks) {
                const int used = chunks.take(buffer, 0);
                if (used < 0 || used > buffer.length())
                    abort();
                buffer = buffer.substr_from(used);
                if (chunks.refused()) {
                    refused = true;
                    return decoded;
                }
                if (!chunks.complete())
                    break;
                decoded.append(chunks.body());
                decoded.append("|");
                chunks = http_chunked_body(1 << 20);
                in_chunks = false;
                continue;
            }
            const http_request_head h = frame_http_request_head(buffer);
            if (h.status == frame_status::refused) {
                if (h.refusal < 400 || h.refusal > 599 || !h.reason[0])
                    abort();
                refused = true;
                return decoded;
            }
            if (h.status != frame_status::complete)
                break;
            if (h.end <= h.begin || h.end > buffer.length() || h.head.length() < 4)
                abort();
            const str head_end = h.head.substr_from(h.head.length() - 4);
            if (!(head_end == str("\r\n\r\n")))
                abort();
            if (h.chunked) {
                buffer = buffer.substr_from(h.end);
                in_chunks = true;
                continue;
            }
            if (h.content_length > (1 << 20)) {
                refused = true;
                return decoded;
            }
            if (int64_t(buffer.length()) - h.end < h.content_length)
                break;
            decoded.append(buffer.substr(h.end, int(h.content_length)));
            decoded.append("|");
            buffer = buffer.substr_from(h.end + int(h.content_length));
        }
    }
    return decoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const str stream(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    str buffer = stream;
    for (;;) {
        str message;
        const frame_status status = frame_sip_message(buffer, message);
        if (status != frame_status::complete)
            break;
        const int skipped = buffer.skip_blank_prefix();
        if (message.is_empty() || skipped + message.length() > buffer.length())
            abort();
        const sip_message parsed(message);
        const int body = parsed.body_text.length();
        if (body > message.length() || parsed.body_text != message.substr_from(message.length() - body))
            abort();
        buffer = buffer.substr_from(skipped + message.length());
    }
    // HTTP: whole, byte by byte and in pieces chosen by the input, the
    // receiver comes to the same bodies and the same refusal.
    bool refused_whole = false;
    const str whole = read_http_stream(stream, stream.length() > 0 ? stream.length() : 1, refused_whole);
    const int piece = size > 0 ? 1 + data[0] % 13 : 1;
    for (int p : {1, piece}) {
        bool refused = false;
        const str pieces = read_http_stream(stream, p, refused);
        if (refused != refused_whole || !(pieces == whole))
            abort();
    }
    return 0;
}
