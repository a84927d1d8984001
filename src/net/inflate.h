#pragma once
// The system's own DEFLATE decoder (RFC 1951), with or without the zlib
// header of RFC 1950. It is incremental: input arrives in pieces of any
// size, each call returns what the input so far allows, and a code or field
// cut between two pieces is completed by the next call.
//
// Errors. A data error (bad zlib header, block type 3, an invalid code, an
// over-subscribed or incomplete code set as zlib refuses them, literal/length
// symbol 286 or 287, distance code 30 or 31, a stored length whose check
// fails) or output beyond the decoder's limits ends the stream: the failing
// call returns no bytes and the status, the decoder stops at the failing
// point without consuming anything more, and every later call reports the
// same status until reset() or begin_raw(). Nothing is logged here; callers
// log and refuse.
//
// Limits. Output is capped per call and per message (from construction,
// reset() or begin_raw()), so a small input cannot expand without bound.
//
// The Adler-32 trailer of a zlib stream is not verified: everything after
// the final block is discarded. A back reference before the start of the
// data reads zero bytes.
//
// One decoder belongs to one connection or call; it is not shared between
// threads. Its history and the bytes it decodes share one 64 KiB buffer on
// the heap: bytes are decoded straight after the 32 KiB of history, so back
// references copy within one flat array, and the decoded stretch goes to the
// output in one piece at the end of a call or when the buffer is full (then
// the last 32 KiB slide to its front as the history).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/str.h"

enum class inflate_status
{
    ok,
    data_error,
    too_large, // the output would pass the per-call or per-message limit
    truncated, // inflate_string: the input ended before the final block
};

const char* inflate_status_name(inflate_status status);

struct huffman_entry
{
    uint8_t bits;      // bits this level consumes
    uint8_t sub_width; // width of the sub-table, when sub is set
    int16_t symbol;    // -1: unassigned, or a link to the sub-table
    uint32_t sub;      // index of the sub-table in the arena; 0 for none
};

// A multi-level decode table: a first level of up to 9 bits and sub-tables
// of up to 7 bits, all kept in one arena owned by the table, so that most
// symbols take one lookup. Codes are stored bit-reversed, to be matched
// against the low bits of the bit buffer.
class huffman_table
{
  public:
    enum class kind
    {
        code_lengths, // must be complete
        literals,     // complete, or a single code of one bit, or empty
        distances,    // the same
    };

    // Builds the table from n code lengths (0 = unused, at most 15). False
    // for an over-subscribed or incomplete set that zlib would refuse; the
    // table is then empty.
    bool build(const uint8_t* lengths, int n, kind k);
    void clear();
    bool is_empty() const { return !entries_; }

    int width() const { return width_; }
    const huffman_entry* entries() const { return entries_.get(); }

  private:
    void fill_level(const uint8_t* lengths, const uint16_t* codes, const uint16_t* symbols, int n, uint32_t at,
                    int width, uint32_t prefix, int prefix_bits, uint32_t& next_free);

    std::unique_ptr<huffman_entry[]> entries_;
    int width_ = 0;
};

class inflate_stream
{
  public:
    static constexpr size_t default_call_limit = size_t{16} << 20;
    static constexpr size_t default_message_limit = size_t{64} << 20;

    explicit inflate_stream(size_t call_limit = default_call_limit,
                            size_t message_limit = default_message_limit);
    // A copy is a freshly reset decoder with the same limits; none of the
    // source's stream state is copied.
    inflate_stream(const inflate_stream& other);
    inflate_stream& operator=(const inflate_stream& other);
    ~inflate_stream();

    // A new stream with a zlib header; the window is cleared.
    void reset();
    // Raw DEFLATE data from a block header on (a permessage-deflate
    // message); the window and its position stay, so back references may
    // reach into earlier messages. Clears an error and the message count.
    void begin_raw();

    // Decodes the next piece of input and returns the bytes it completes;
    // the empty text after an error (status() tells which).
    str inflate(const str& input);
    // The same, appending the decoded bytes to output; on an error output
    // is left as it was.
    inflate_status inflate(const uint8_t* data, size_t length, str& output);

    inflate_status status() const { return status_; }
    bool is_finished() const { return state_ == state::finished; }

  private:
    enum class state : uint8_t
    {
        zlib_header,
        block_header,
        dynamic_header,
        code_length_codes,
        code_lengths,
        repeat,
        literal_length,
        length_extra,
        distance,
        distance_extra,
        stored_length,
        stored_check,
        stored_bytes,
        finished,
        failed,
    };

    // Outcome of decoding one symbol.
    static constexpr int need_more = -1;
    static constexpr int invalid_code = -2;

    int decode_symbol(const huffman_table& table);
    bool run(const uint8_t*& in, const uint8_t* end);
    bool fast_literals(const uint8_t*& in, const uint8_t* end);
    bool copy_stored(const uint8_t*& in, const uint8_t* end);
    bool fail(inflate_status status);
    bool room_for(size_t count);
    void put_byte(uint8_t byte);
    void put_match(int distance, int length);
    void flush_output();
    void make_room(int count);
    void end_block();
    uint32_t take_bits(int count);

    void refill(const uint8_t*& in, const uint8_t* end)
    {
        while (bit_count_ < 56 && in < end) {
            bits_ |= static_cast<uint64_t>(*in++) << bit_count_;
            bit_count_ += 8;
        }
    }

    static constexpr int window_size = 32768;
    // The buffer fills one pooled class exactly; a fast step needs room for
    // the longest match plus the 8 bytes a word-wise copy may run over.
    static constexpr int buffer_size = 65504;
    static constexpr int fast_room = 258 + 8;

    size_t call_limit_;
    size_t message_limit_;
    size_t call_output_ = 0;
    size_t message_output_ = 0;

    state state_ = state::zlib_header;
    inflate_status status_ = inflate_status::ok;
    bool final_block_ = false;
    uint64_t bits_ = 0;
    int bit_count_ = 0;

    const huffman_table* literal_table_ = nullptr;
    const huffman_table* distance_table_ = nullptr;
    huffman_table dynamic_literals_;
    huffman_table dynamic_distances_;
    huffman_table code_length_table_;

    int hlit_ = 0;
    int hdist_ = 0;
    int hclen_ = 0;
    int position_ = 0;
    uint8_t code_length_lengths_[19] = {};
    uint8_t lengths_[320] = {};
    int repeat_width_ = 0;
    int repeat_base_ = 0;
    uint8_t repeat_value_ = 0;
    int code_ = 0;
    int match_length_ = 0;
    uint32_t stored_length_ = 0;

    // buffer_[pos_ - window_size, pos_) is the history; the bytes from
    // flushed_ to pos_ are decoded but not yet appended to *output_.
    str* output_ = nullptr;
    int pos_ = window_size;
    int flushed_ = window_size;
    std::unique_ptr<uint8_t[]> buffer_;
};

// Decodes a whole zlib stream in 300-byte slices, appending the bytes each
// slice yields to pieces as one element (empty ones included). Stops at the
// first error and returns it; pieces then hold what came before. Output
// beyond max_output is an error (too_large).
inflate_status inflate_string(const str& input, std::vector<str>& pieces,
                              size_t max_output = size_t{256} << 20);
