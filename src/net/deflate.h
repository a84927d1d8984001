#pragma once
// The system's own DEFLATE compressor (RFC 1951 inside the zlib framing of
// RFC 1950). Its output is always one block with the fixed Huffman codes
// followed by an empty stored block, so it needs no code tables and no
// frequency counts; the price is a ratio below that of dynamic codes.
//
// Output layout: the bytes 78 9C, the fixed-code block, the end-of-block
// code, then an empty stored block (00 00 FF FF after byte alignment).
// deflate_sync_flush leaves that stored block non-final, so the stream ends
// exactly like a zlib sync flush (HTTP "Content-Encoding: deflate");
// deflate_complete marks it final (PNG), and the caller appends the
// Adler-32 trailer itself. Neither writes the trailer.
//
// A deflate_stream is a fixed-size record (about 290 KiB, so keep it off
// small stacks); compressing allocates nothing but the growing output.
// Not shared between threads: each call owns its own stream.
#include <cstdint>

#include "core/str.h"

class deflate_stream
{
  public:
    deflate_stream();
    deflate_stream(const deflate_stream&) = delete;
    deflate_stream& operator=(const deflate_stream&) = delete;

    // Compresses the next piece of input. May be called more than once;
    // matches reach back into earlier pieces through the window. Never
    // called after finish. A negative length counts as 0.
    void write(const uint8_t* data, int length);

    // Ends the fixed-code block and appends the empty stored block, final
    // or not. Afterwards output() is complete.
    void finish(bool final);

    // The finished bytes (complete only after finish).
    const str& output() const { return output_; }

  private:
    static constexpr int window_size = 32768;
    static constexpr int window_mask = window_size - 1;
    // Chains are keyed by a 15-bit hash of the three bytes at a slot. The
    // candidates of a search are the slots holding the same three bytes,
    // newest first, whatever the hash, so the output is the one that the
    // classic 2039-bucket hash gives; the wider key only spares walking
    // over colliding slots.
    static constexpr int hash_bits = 15;
    static constexpr int hash_size = 1 << hash_bits;
    static constexpr int max_candidates = 32;
    static constexpr int chunk_size = 4096;

    // Per window slot: the next older and the next newer slot under the
    // same hash, and the hash the slot is linked under; -1 for none. Kept
    // as three arrays so that a chain walk touches only the older links.
    void enter_byte(uint8_t byte, int hash);
    void advance(const uint8_t* data, int length, int& p, int count);
    uint8_t byte_at(const uint8_t* cur, int i) const;
    int match_length(int distance, const uint8_t* cur, int remaining) const;
    void put_bits(uint32_t value, int count);
    void put_literal(uint8_t byte);
    void put_match(int distance, int length);
    void flush_chunk();

    uint8_t window_[window_size];
    int16_t older_[window_size];
    int16_t newer_[window_size];
    int16_t slot_hash_[window_size];
    int16_t heads_[hash_size];
    int write_pos_ = 0;
    uint8_t held_[2];
    int held_count_ = 0;
    uint64_t bits_ = 0;
    int bit_count_ = 0;
    bool header_pending_ = true;
    // Whole bytes wait here and go to output_ in chunks, so that emitting a
    // code does not touch the string's lock.
    uint8_t chunk_[chunk_size];
    int chunk_used_ = 0;
    str output_;
};

// Compresses text into a zlib-framed stream that ends like a sync flush.
// The empty text gives the empty text (no header either). A text that the
// fixed-code block would make larger than its stored form is sent in stored
// blocks instead (same header, same empty stored block at the end).
str deflate_sync_flush(const str& text);

// The same, but the stream ends with a final block; the caller appends the
// big-endian Adler-32 of text to make a complete zlib stream.
str deflate_complete(const str& text);
