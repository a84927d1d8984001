#include "net/deflate.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>

namespace {

// RFC 1951 section 3.2.5: base lengths and extra bits of the length codes
// 257..285, and base distances and extra bits of the distance codes 0..29.
constexpr int length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int distance_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                   33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                   1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr int distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t reverse_bits(uint32_t code, int width)
{
    uint32_t out = 0;
    for (int i = 0; i < width; i++) {
        out = (out << 1) | (code & 1);
        code >>= 1;
    }
    return out;
}

// A ready-made bit string: value leaves least significant bit first.
struct bit_code
{
    uint32_t value = 0;
    int count = 0;
};

// Fixed literal codes (RFC 1951 section 3.2.6), already bit-reversed so that
// the first bit of the code leaves first.
struct literal_table
{
    bit_code code[256];
    constexpr literal_table() : code()
    {
        for (int b = 0; b < 256; b++) {
            if (b <= 143)
                code[b] = {reverse_bits(0x30 + b, 8), 8};
            else
                code[b] = {reverse_bits(0x190 + (b - 144), 9), 9};
        }
    }
};

// For each match piece length 3..258: the fixed length code followed by its
// extra bits.
struct length_table
{
    bit_code code[259];
    constexpr length_table() : code()
    {
        for (int len = 3; len <= 258; len++) {
            int c = 0;
            if (len == 258) {
                c = 28;
            } else {
                while (c + 1 < 28 && length_base[c + 1] <= len)
                    c++;
            }
            int symbol = 257 + c;
            bit_code huff = symbol <= 279 ? bit_code{reverse_bits(symbol - 256, 7), 7}
                                          : bit_code{reverse_bits(0xC0 + symbol - 280, 8), 8};
            uint32_t extra = static_cast<uint32_t>(len - length_base[c]);
            code[len] = {huff.value | (extra << huff.count), huff.count + length_extra[c]};
        }
    }
};

// Distance code of distance d: small[d - 1] for d <= 256, else
// large[(d - 1) >> 7]. Code values fit in a byte.
struct distance_table
{
    uint8_t small[256];
    uint8_t large[256];
    constexpr distance_table() : small(), large()
    {
        for (int c = 0; c < 30; c++) {
            for (int d = distance_base[c]; d < distance_base[c] + (1 << distance_extra[c]); d++) {
                if (d <= 256)
                    small[d - 1] = static_cast<uint8_t>(c);
                else
                    large[(d - 1) >> 7] = static_cast<uint8_t>(c);
            }
        }
    }
};

constexpr literal_table literals;
constexpr length_table lengths;
constexpr distance_table distances;

inline int hash3(uint8_t b0, uint8_t b1, uint8_t b2)
{
    uint32_t key = static_cast<uint32_t>(b0) << 16 | static_cast<uint32_t>(b1) << 8 | b2;
    return static_cast<int>((key * 2654435761u) >> 17); // 15 bits
}

} // namespace

deflate_stream::deflate_stream()
{
    std::memset(window_, 0, sizeof window_);
    std::memset(older_, 0xFF, sizeof older_);
    std::memset(newer_, 0xFF, sizeof newer_);
    std::memset(slot_hash_, 0xFF, sizeof slot_hash_);
    std::memset(heads_, 0xFF, sizeof heads_);
}

void deflate_stream::flush_chunk()
{
    if (chunk_used_ > 0)
        output_.append_bytes(chunk_, chunk_used_);
    chunk_used_ = 0;
}

void deflate_stream::put_bits(uint32_t value, int count)
{
    bits_ |= static_cast<uint64_t>(value) << bit_count_;
    bit_count_ += count;
    while (bit_count_ >= 8) {
        chunk_[chunk_used_++] = static_cast<uint8_t>(bits_);
        if (chunk_used_ == chunk_size)
            flush_chunk();
        bits_ >>= 8;
        bit_count_ -= 8;
    }
}

void deflate_stream::put_literal(uint8_t byte)
{
    put_bits(literals.code[byte].value, literals.code[byte].count);
}

void deflate_stream::put_match(int distance, int length)
{
    assert(distance >= 1 && distance <= window_size && length >= 3);
    int c = distance <= 256 ? distances.small[distance - 1] : distances.large[(distance - 1) >> 7];
    uint32_t dist_bits = reverse_bits(static_cast<uint32_t>(c), 5) |
                         (static_cast<uint32_t>(distance - distance_base[c]) << 5);
    int dist_count = 5 + distance_extra[c];
    while (length > 0) {
        // A remainder of 1 or 2 could not be coded, so 259 and 260 leave 3.
        int piece = length > 260 ? 258 : (length >= 259 ? length - 3 : length);
        const bit_code& lc = lengths.code[piece];
        // At most 13 + 18 bits, and the accumulator holds at most 7 more.
        bits_ |= (static_cast<uint64_t>(lc.value) | static_cast<uint64_t>(dist_bits) << lc.count)
                 << bit_count_;
        put_bits(0, lc.count + dist_count);
        length -= piece;
    }
}

void deflate_stream::enter_byte(uint8_t byte, int hash)
{
    int w = write_pos_;
    int old_hash = slot_hash_[w];
    if (old_hash != -1) {
        // The slot about to be overwritten is the oldest of its chain.
        if (newer_[w] != -1)
            older_[newer_[w]] = -1;
        else
            heads_[old_hash] = -1;
    }
    int head = heads_[hash];
    older_[w] = static_cast<int16_t>(head);
    newer_[w] = -1;
    slot_hash_[w] = static_cast<int16_t>(hash);
    if (head != -1)
        newer_[head] = static_cast<int16_t>(w);
    heads_[hash] = static_cast<int16_t>(w);
    window_[w] = byte;
    write_pos_ = (w + 1) & window_mask;
}

// Passes count bytes of the piece from p on. A byte's hash needs the two
// bytes after it, so the last two bytes of the piece wait for the next write.
void deflate_stream::advance(const uint8_t* data, int length, int& p, int count)
{
    for (int k = 0; k < count; k++, p++) {
        if (p + 2 < length) {
            enter_byte(data[p], hash3(data[p], data[p + 1], data[p + 2]));
        } else {
            assert(held_count_ < 2);
            held_[held_count_++] = data[p];
        }
    }
}

// Length of the common prefix of a and b, at most n bytes; eight at a time
// where the byte order allows.
static int common_prefix(const uint8_t* a, const uint8_t* b, int n)
{
    int k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (n - k >= 8) {
            uint64_t x, y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            if (x != y)
                return k + std::countr_zero(x ^ y) / 8;
            k += 8;
        }
    }
    while (k < n && a[k] == b[k])
        k++;
    return k;
}

// The byte at offset i from the current input position: input bytes ahead,
// window bytes behind (everything before the position has been entered).
inline uint8_t deflate_stream::byte_at(const uint8_t* cur, int i) const
{
    return i >= 0 ? cur[i] : window_[(write_pos_ + i) & window_mask];
}

// How many bytes from cur (at most remaining) equal those distance bytes
// back. Bytes before cur are in the window; a distance shorter than the
// match reads bytes of cur itself, as the decoder's overlapping copy does.
int deflate_stream::match_length(int distance, const uint8_t* cur, int remaining) const
{
    int from_window = distance < remaining ? distance : remaining;
    int slot = (write_pos_ - distance) & window_mask;
    int k = 0;
    while (k < from_window) {
        // The window part may wrap once around the end of the ring.
        int run = std::min(from_window - k, window_size - slot);
        int same = common_prefix(window_ + slot, cur + k, run);
        k += same;
        if (same < run)
            return k;
        slot = (slot + run) & window_mask;
    }
    return k + common_prefix(cur + k, cur + k - distance, remaining - k);
}

void deflate_stream::write(const uint8_t* data, int length)
{
    if (length < 0)
        length = 0;
    if (header_pending_) {
        put_bits(0x9C78, 16); // 78 9C: method 8, 32 KiB window, check bits
        put_bits(2, 3);       // BFINAL 0, BTYPE 01 (fixed codes)
        header_pending_ = false;
    }

    // Bytes held back by the previous write are entered first, each with
    // the hash of itself and the two bytes that follow it.
    int entered = 0;
    while (entered < held_count_) {
        int after = held_count_ - entered - 1 + length;
        if (after < 2)
            break;
        auto following = [&](int i) {
            int at = entered + i;
            return at < held_count_ ? held_[at] : data[at - held_count_];
        };
        enter_byte(held_[entered], hash3(held_[entered], following(1), following(2)));
        entered++;
    }
    for (int i = entered; i < held_count_; i++)
        held_[i - entered] = held_[i];
    held_count_ -= entered;

    int p = 0;
    int pending_length = 0; // a match found at p - 1, not yet emitted
    int pending_distance = 0;
    while (p < length) {
        int remaining = length - p;
        int found = 0;
        int best_length = 0;
        int best_distance = 0;
        if (remaining > 2) {
            int hash = hash3(data[p], data[p + 1], data[p + 2]);
            for (int s = heads_[hash]; s != -1 && found < max_candidates; s = older_[s]) {
                int d = window_size - ((s + window_size - write_pos_) & window_mask);
                const uint8_t* cur = data + p;
                if (byte_at(cur, -d) != cur[0] || byte_at(cur, 1 - d) != cur[1] || byte_at(cur, 2 - d) != cur[2])
                    continue;
                found++;
                // Longest wins, the nearest among equals, so a later
                // candidate counts only when it also matches one byte past
                // the best so far; nothing beats a match that runs to the
                // end of the piece.
                if (best_length > 0 && byte_at(cur, best_length - d) != cur[best_length])
                    continue;
                int len = match_length(d, cur, remaining);
                if (len > best_length) {
                    best_length = len;
                    best_distance = d;
                    if (len == remaining)
                        break;
                }
            }
        }

        if (found > 0 && pending_length > 0) {
            if (best_length > pending_length + 1) {
                put_literal(data[p - 1]);
                pending_length = best_length;
                pending_distance = best_distance;
                advance(data, length, p, 1);
            } else {
                put_match(pending_distance, pending_length);
                advance(data, length, p, pending_length - 1);
                pending_length = 0;
            }
        } else if (found > 0) {
            pending_length = best_length;
            pending_distance = best_distance;
            advance(data, length, p, 1);
        } else if (pending_length > 0) {
            put_match(pending_distance, pending_length);
            advance(data, length, p, pending_length - 1);
            pending_length = 0;
        } else {
            put_literal(data[p]);
            advance(data, length, p, 1);
        }
    }
    assert(pending_length == 0);
}

void deflate_stream::finish(bool final)
{
    if (header_pending_) {
        put_bits(0x9C78, 16);
        put_bits(2, 3);
        header_pending_ = false;
    }
    put_bits(0, 7);             // end of the fixed-code block
    put_bits(final ? 1 : 0, 3); // stored block, BTYPE 00
    if (bit_count_ > 0)
        put_bits(0, 8 - bit_count_);
    put_bits(0x0000, 16); // LEN
    put_bits(0xFFFF, 16); // NLEN
    flush_chunk();
}

// Data the fixed codes cannot shrink (audio, already compressed files) would
// grow by up to an eighth, as bytes from 144 up take 9 bits: such a text is
// sent as stored blocks of at most 65535 bytes instead, under the same zlib
// header and with the same empty stored block at the end, so readers see
// the same kind of stream.
static str stored_form(const str& text, bool final)
{
    const unsigned char* bytes = text.bytes();
    int n = text.length();
    str out;
    out.reserve(n + 7 + 5 * (n / 65535 + 1));
    const unsigned char header[2] = {0x78, 0x9C};
    out.append_bytes(header, 2);
    for (int at = 0; at < n; at += 65535) {
        int len = n - at < 65535 ? n - at : 65535;
        const unsigned char block[5] = {0x00, static_cast<unsigned char>(len & 0xFF), static_cast<unsigned char>(len >> 8),
                                        static_cast<unsigned char>(~len & 0xFF),
                                        static_cast<unsigned char>((~len >> 8) & 0xFF)};
        out.append_bytes(block, 5);
        out.append_bytes(bytes + at, len);
    }
    const unsigned char ending[5] = {static_cast<unsigned char>(final ? 1 : 0), 0x00, 0x00, 0xFF, 0xFF};
    out.append_bytes(ending, 5);
    return out;
}

static int64_t stored_size(int64_t n)
{
    return 2 + 5 * ((n + 65534) / 65535) + n + 5;
}

static str deflate_text(const str& text, bool final)
{
    if (text.is_empty())
        return str();
    // About 290 KiB: too large for the stack of every thread that compresses.
    auto stream = std::make_unique<deflate_stream>();
    stream->write(text.bytes(), text.length());
    stream->finish(final);
    if (stream->output().length() > stored_size(text.length()))
        return stored_form(text, final);
    return stream->output();
}

str deflate_sync_flush(const str& text)
{
    return deflate_text(text, false);
}

str deflate_complete(const str& text)
{
    return deflate_text(text, true);
}
