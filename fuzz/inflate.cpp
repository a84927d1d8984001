// The DEFLATE decoder on arbitrary input, zlib-framed or raw. The first
// byte picks the framing and a piece size; the rest is fed once whole and
// once in pieces, and both runs must agree on the status and the bytes.
// The same bytes also go through the compressor and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/deflate.h"
#include "net/inflate.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

constexpr size_t limit = size_t{1} << 20;

bool same(const str& a, const str& b)
{
    return a.length() == b.length() && std::memcmp(a.bytes(), b.bytes(), static_cast<size_t>(a.length())) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool raw = data[0] & 1;
    const size_t piece = 1 + (data[0] >> 1) % 64;
    data++;
    size--;

    // One limit for a call and a message, so that both runs stop at the
    // same output byte when the data expands too far.
    auto whole = std::make_unique<inflate_stream>(limit, limit);
    auto pieces = std::make_unique<inflate_stream>(limit, limit);
    if (raw) {
        whole->begin_raw();
        pieces->begin_raw();
    }

    str whole_out;
    inflate_status whole_status = whole->inflate(data, size, whole_out);
    if (whole_status != inflate_status::ok && whole_out.length() != 0)
        std::abort(); // a failing call returns nothing
    if (static_cast<size_t>(whole_out.length()) > limit)
        std::abort();

    str pieces_out;
    inflate_status pieces_status = inflate_status::ok;
    for (size_t at = 0; at < size && pieces_status == inflate_status::ok; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        pieces_status = pieces->inflate(data + at, n, pieces_out);
    }
    if (whole_status != pieces_status)
        std::abort();
    if (whole_status == inflate_status::ok) {
        if (!same(whole_out, pieces_out) || whole->is_finished() != pieces->is_finished())
            std::abort();
    }

    // Round trip through the compressor.
    str plain(data, static_cast<int>(size));
    str packed = deflate_complete(plain);
    auto back = std::make_unique<inflate_stream>(limit, limit);
    str restored = back->inflate(packed);
    if (!same(restored, plain) || (size > 0 && !back->is_finished()))
        std::abort();
    return 0;
}
