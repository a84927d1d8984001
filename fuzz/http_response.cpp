// The HTTP client's response framing on arbitrary received bytes. The first
// byte picks the method, whether the peer has closed, and a piece size; the
// rest arrives once whole and twice piece by piece, taking every complete
// answer off the front, the second time parsing only when the cheap scan
// says the answer is whole, as the client does. The runs must agree, a
// buffer left by incomplete or error must be unchanged, and complete must
// consume bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/http_headers.h"
#include "net/http_message.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

bool same(const str& a, const str& b)
{
    return a.length() == b.length() && std::memcmp(a.bytes(), b.bytes(), static_cast<size_t>(a.length())) == 0;
}

struct outcome {
    std::vector<std::string> bodies;
    http_parse_status last = http_parse_status::incomplete;
};

// Takes answers off the buffer until it needs more bytes or fails.
void drain(const str& method, str& buffer, bool closed, outcome& out)
{
    for (;;) {
        if (buffer.is_empty())
            return;
        const str before = buffer;
        str header_text, body;
        const http_parse_status s = parse_http_response(method, buffer, closed, header_text, body);
        out.last = s;
        if (s != http_parse_status::complete) {
            if (!same(before, buffer))
                std::abort();
            return;
        }
        if (buffer.length() >= before.length())
            std::abort(); // complete must consume
        if (header_text.is_empty())
            std::abort();
        out.bodies.emplace_back(body.data(), static_cast<size_t>(body.length()));
        // The header parser and the status reader must take any block.
        const http_headers headers(header_text);
        (void)headers.get("content-type");
        (void)http_status_of(header_text);
        (void)http_mask_header_block(header_text);
    }
}

// As drain, with the full parse gated by the scan as the client gates it.
// A scan that says incomplete must be right: the parse agrees.
void drain_gated(const str& method, str& buffer, bool closed, http_response_scan& scan, outcome& out)
{
    for (;;) {
        if (buffer.is_empty())
            return;
        const http_parse_status scanned = scan_http_response(method, buffer, closed, scan);
        if (scanned == http_parse_status::incomplete) {
            str copy = buffer, header_text, body;
            if (parse_http_response(method, copy, closed, header_text, body) != http_parse_status::incomplete)
                std::abort();
            out.last = scanned;
            return;
        }
        if (scanned == http_parse_status::error) {
            out.last = scanned;
            return;
        }
        scan = http_response_scan();
        str header_text, body;
        const http_parse_status s = parse_http_response(method, buffer, closed, header_text, body);
        out.last = s;
        if (s != http_parse_status::complete)
            return;
        out.bodies.emplace_back(body.data(), static_cast<size_t>(body.length()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const str method = (data[0] & 1) ? str("HEAD") : str("GET");
    const bool closed = data[0] & 2;
    const size_t piece = 1 + (data[0] >> 2) % 64;
    data++;
    size--;

    str whole_buffer(data, static_cast<int>(size));
    outcome whole;
    drain(method, whole_buffer, closed, whole);

    // Piece by piece: an answer completes as soon as its last byte arrives,
    // so the answers taken must be the same. Only the final drain knows
    // whether the peer closed.
    str buffer;
    outcome pieces;
    bool failed = false;
    for (size_t at = 0; at < size && !failed; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        buffer.append_bytes(data + at, static_cast<int>(n));
        drain(method, buffer, false, pieces);
        failed = pieces.last == http_parse_status::error;
    }
    if (!failed && closed)
        drain(method, buffer, true, pieces);
    if (!failed && pieces.bodies != whole.bodies)
        std::abort();
    if (!failed && !same(buffer, whole_buffer))
        std::abort();

    // Piece by piece once more, parsed only when the scan says so: the same
    // answers, the same failure.
    str gated_buffer;
    http_response_scan scan;
    outcome gated;
    bool gated_failed = false;
    for (size_t at = 0; at < size && !gated_failed; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        gated_buffer.append_bytes(data + at, static_cast<int>(n));
        drain_gated(method, gated_buffer, false, scan, gated);
        gated_failed = gated.last == http_parse_status::error;
    }
    if (!gated_failed && closed)
        drain_gated(method, gated_buffer, true, scan, gated);
    if (gated_failed != failed || gated.bodies != pieces.bodies)
        std::abort();
    return 0;
}
