#include "net/inflate.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace {

// RFC 1951 section 3.2.5. Length code 284 covers 227..257 (its 31st value
// is never used), code 285 is 258.
constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Order in which a dynamic header gives the code-length code lengths.
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int max_code_bits = 15;
constexpr int root_bits = 11;
constexpr int sub_bits = 7;

// Outputs are kept below what a str can hold.
constexpr size_t hard_output_limit = size_t{1} << 30;

// The fixed codes of RFC 1951 section 3.2.6. They never change, so one
// copy serves every decoder.
struct fixed_tables
{
    huffman_table literals;
    huffman_table distances;

    fixed_tables()
    {
        uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        bool ok = literals.build(lengths, 288, huffman_table::kind::literals);
        std::fill(lengths, lengths + 32, 5);
        // 32 codes of 5 bits form a complete set; 30 and 31 decode as
        // errors later.
        ok = distances.build(lengths, 32, huffman_table::kind::distances) && ok;
        assert(ok);
        (void)ok;
    }
};

const fixed_tables& fixed()
{
    static const fixed_tables tables;
    return tables;
}

} // namespace

const char* inflate_status_name(inflate_status status)
{
    switch (status) {
    case inflate_status::ok:
        return "ok";
    case inflate_status::data_error:
        return "data error";
    case inflate_status::too_large:
        return "output too large";
    case inflate_status::truncated:
        return "truncated";
    default:
        assert(!"unknown inflate_status");
        return "unknown";
    }
}

// ---------------------------------------------------------------------------
// Decode tables

void huffman_table::clear()
{
    entries_.reset();
    width_ = 0;
}

bool huffman_table::build(const uint8_t* lengths, int n, kind k)
{
    clear();
    assert(n >= 0 && n <= 320);
    int count[max_code_bits + 1] = {};
    int longest = 0;
    for (int i = 0; i < n; i++) {
        if (lengths[i] > max_code_bits)
            return false;
        count[lengths[i]]++;
        longest = std::max<int>(longest, lengths[i]);
    }
    count[0] = 0;

    // Kraft sums as zlib checks them: no set may be over-subscribed; only
    // the literal and distance codes may be incomplete, and then only as a
    // single one-bit code. An empty set decodes every input as invalid.
    if (longest > 0) {
        int left = 1;
        for (int len = 1; len <= max_code_bits; len++) {
            left <<= 1;
            left -= count[len];
            if (left < 0)
                return false;
        }
        if (left > 0 && (k == kind::code_lengths || longest != 1))
            return false;
    } else if (k == kind::code_lengths) {
        return false;
    }

    // Canonical codes (RFC 1951 section 3.2.2), stored bit-reversed.
    uint16_t next_code[max_code_bits + 1] = {};
    int code = 0;
    for (int len = 1; len <= max_code_bits; len++) {
        code = (code + count[len - 1]) << 1;
        next_code[len] = static_cast<uint16_t>(code);
    }
    uint16_t codes[320];
    for (int i = 0; i < n; i++) {
        int len = lengths[i];
        if (len == 0)
            continue;
        uint32_t c = next_code[len]++;
        uint32_t rev = 0;
        for (int b = 0; b < len; b++) {
            rev = (rev << 1) | (c & 1);
            c >>= 1;
        }
        codes[i] = static_cast<uint16_t>(rev);
    }

    // Size the arena: the first level, plus for each of its entries that
    // longer codes share a sub-table wide enough for the longest of them.
    width_ = std::min(longest, root_bits);
    uint32_t root_size = uint32_t{1} << width_;
    uint8_t longest_under[1 << root_bits] = {};
    for (int i = 0; i < n; i++) {
        if (lengths[i] > width_) {
            uint32_t at = codes[i] & (root_size - 1);
            longest_under[at] = std::max(longest_under[at], lengths[i]);
        }
    }
    uint32_t total = root_size;
    for (uint32_t i = 0; i < root_size; i++) {
        if (longest_under[i] > 0)
            total += uint32_t{1} << std::min(longest_under[i] - width_, sub_bits);
    }

    entries_ = std::make_unique<huffman_entry[]>(total);
    uint32_t next_free = root_size;
    uint16_t used_symbols[320];
    int used = 0;
    for (int i = 0; i < n; i++)
        if (lengths[i] != 0)
            used_symbols[used++] = static_cast<uint16_t>(i);
    fill_level(lengths, codes, used_symbols, used, 0, width_, 0, 0, next_free);
    assert(next_free == total);
    return true;
}

// Fills the level for the codes whose low prefix_bits bits are prefix, then
// gives every entry that longer codes pass through its own sub-table. Only
// the given symbols (those that can reach this level, in symbol order) are
// looked at, so a sub-table costs the few long codes under it, not a pass
// over the whole alphabet.
void huffman_table::fill_level(const uint8_t* lengths, const uint16_t* codes, const uint16_t* symbols, int n,
                               uint32_t at, int width, uint32_t prefix, int prefix_bits, uint32_t& next_free)
{
    huffman_entry* level = entries_.get() + at;
    uint32_t size = uint32_t{1} << width;
    for (uint32_t i = 0; i < size; i++)
        level[i] = {0, 0, -1, 0};
    uint32_t prefix_mask = (uint32_t{1} << prefix_bits) - 1;
    uint16_t longer[320];
    int longer_count = 0;
    for (int k = 0; k < n; k++) {
        int sym = symbols[k];
        int len = lengths[sym];
        if (len <= prefix_bits || (codes[sym] & prefix_mask) != prefix)
            continue;
        int rest = len - prefix_bits;
        if (rest > width)
            longer[longer_count++] = static_cast<uint16_t>(sym);
        uint32_t f = uint32_t{codes[sym]} >> prefix_bits;
        uint32_t step = rest >= 31 ? size : (uint32_t{1} << rest);
        for (uint32_t i = f & (size - 1); i < size; i += step) {
            level[i].symbol = static_cast<int16_t>(sym);
            level[i].bits = static_cast<uint8_t>(std::max<int>(level[i].bits, rest));
        }
    }
    for (uint32_t i = 0; i < size; i++) {
        if (level[i].bits <= width)
            continue;
        int sub_width = std::min(level[i].bits - width, sub_bits);
        uint32_t sub_at = next_free;
        next_free += uint32_t{1} << sub_width;
        level[i] = {static_cast<uint8_t>(width), static_cast<uint8_t>(sub_width), -1, sub_at};
        fill_level(lengths, codes, longer, longer_count, sub_at, sub_width, prefix | (i << prefix_bits),
                   prefix_bits + width, next_free);
    }
}

// ---------------------------------------------------------------------------
// The decoder

inflate_stream::inflate_stream(size_t call_limit, size_t message_limit)
    : call_limit_(std::min(call_limit, hard_output_limit)),
      message_limit_(std::min(message_limit, hard_output_limit)), buffer_(new uint8_t[buffer_size])
{
    reset();
}

inflate_stream::inflate_stream(const inflate_stream& other)
    : call_limit_(other.call_limit_), message_limit_(other.message_limit_), buffer_(new uint8_t[buffer_size])
{
    reset();
}

inflate_stream& inflate_stream::operator=(const inflate_stream& other)
{
    call_limit_ = other.call_limit_;
    message_limit_ = other.message_limit_;
    reset();
    return *this;
}

inflate_stream::~inflate_stream() = default;

void inflate_stream::reset()
{
    begin_raw();
    state_ = state::zlib_header;
    pos_ = window_size;
    flushed_ = window_size;
    std::memset(buffer_.get(), 0, window_size);
}

void inflate_stream::begin_raw()
{
    state_ = state::block_header;
    status_ = inflate_status::ok;
    final_block_ = false;
    bits_ = 0;
    bit_count_ = 0;
    literal_table_ = nullptr;
    distance_table_ = nullptr;
    dynamic_literals_.clear();
    dynamic_distances_.clear();
    code_length_table_.clear();
    position_ = 0;
    message_output_ = 0;
}

bool inflate_stream::fail(inflate_status status)
{
    state_ = state::failed;
    status_ = status;
    return false;
}

bool inflate_stream::room_for(size_t count)
{
    if (call_output_ + count > call_limit_ || message_output_ + count > message_limit_)
        return fail(inflate_status::too_large);
    call_output_ += count;
    message_output_ += count;
    return true;
}

void inflate_stream::flush_output()
{
    if (pos_ > flushed_)
        output_->append_bytes(buffer_.get() + flushed_, pos_ - flushed_);
    flushed_ = pos_;
}

// Makes room for count more bytes (and what a word-wise copy runs over):
// when the buffer is too full, its decoded bytes go out and the last 32 KiB
// move to the front as the history.
void inflate_stream::make_room(int count)
{
    if (pos_ + count <= buffer_size)
        return;
    flush_output();
    uint8_t* base = buffer_.get();
    std::memmove(base, base + pos_ - window_size, window_size);
    pos_ = window_size;
    flushed_ = window_size;
}

void inflate_stream::put_byte(uint8_t byte)
{
    make_room(1);
    buffer_[static_cast<size_t>(pos_++)] = byte;
}

namespace {

// Copies a back reference of length bytes from distance bytes before dst,
// which has at least 8 writable bytes after the copy; a distance shorter
// than the length repeats the bytes, as RFC 1951 section 3.2.3 requires.
inline void copy_match(uint8_t* dst, int distance, int length)
{
    if (distance == 1) {
        std::memset(dst, dst[-1], static_cast<size_t>(length));
        return;
    }
    // A short period is widened: after one period is copied, the bytes two
    // periods back repeat the same pattern.
    while (distance < 8 && length > 0) {
        int n = std::min(distance, length);
        std::memcpy(dst, dst - distance, static_cast<size_t>(n));
        dst += n;
        length -= n;
        distance *= 2;
    }
    const uint8_t* src = dst - distance;
    uint8_t* end = dst + length;
    while (dst < end) {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
    }
}

} // namespace

// Distances are not checked against the bytes decoded so far: the history
// starts zeroed, so a reference before the start of the data reads zeros.
void inflate_stream::put_match(int distance, int length)
{
    make_room(length + 8);
    copy_match(buffer_.get() + pos_, distance, length);
    pos_ += length;
}

uint32_t inflate_stream::take_bits(int count)
{
    assert(count <= bit_count_ && count <= 32);
    uint32_t value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << count) - 1));
    bits_ >>= count;
    bit_count_ -= count;
    return value;
}

// One symbol from the bit buffer, or need_more (nothing consumed) or
// invalid_code (nothing consumed).
int inflate_stream::decode_symbol(const huffman_table& table)
{
    const huffman_entry* base = table.entries();
    const huffman_entry* e = &base[bits_ & ((uint64_t{1} << table.width()) - 1)];
    int used = e->bits;
    if (used > bit_count_)
        return need_more;
    while (e->symbol < 0) {
        if (e->sub == 0)
            return invalid_code;
        e = &base[e->sub + ((bits_ >> used) & ((uint64_t{1} << e->sub_width) - 1))];
        if (used + e->bits > bit_count_)
            return need_more;
        used += e->bits;
    }
    bits_ >>= used;
    bit_count_ -= used;
    return e->symbol;
}

void inflate_stream::end_block()
{
    literal_table_ = nullptr;
    distance_table_ = nullptr;
    dynamic_literals_.clear();
    dynamic_distances_.clear();
    state_ = final_block_ ? state::finished : state::block_header;
}

// The body of a block while at least 8 input bytes remain and the buffer
// and the output limits leave room for a whole match: literal/length and
// distance pairs (at most 48 bits) are decoded from a buffer holding at least
// 56 bits, straight into the flat buffer, with the bit buffer and the write
// position in registers. A second literal is taken without a refill when the
// first left enough bits. The limits are settled once at the end: the loop
// stops while every step still fits them.
bool inflate_stream::fast_literals(const uint8_t*& input, const uint8_t* end)
{
    // Locals, so that the byte stores into the buffer (which may alias
    // anything) do not force them through memory.
    const uint8_t* in = input;
    const huffman_entry* lit = literal_table_->entries();
    const huffman_entry* dist = distance_table_->entries();
    const uint64_t lit_mask = (uint64_t{1} << literal_table_->width()) - 1;
    const uint64_t dist_mask = (uint64_t{1} << distance_table_->width()) - 1;
    size_t budget = std::min(call_limit_ - call_output_, message_limit_ - message_output_);
    uint8_t* const base = buffer_.get();
    uint8_t* out = base + pos_;
    uint8_t* const out_start = out;
    uint8_t* limit = base + (buffer_size - fast_room);
    if (budget < static_cast<size_t>(limit - out) + 258)
        limit = budget > 258 ? out + (budget - 258) : out;
    uint64_t bits = bits_;
    int count = bit_count_;
    bool ok = true;

    while (end - in >= 8 && out <= limit) {
        if constexpr (std::endian::native == std::endian::little) {
            // The bits above the count are the next input bits, so ORing
            // them in again later changes nothing.
            uint64_t word;
            std::memcpy(&word, in, 8);
            bits |= word << count;
            in += (63 - count) >> 3;
            count |= 56;
        } else {
            while (count < 56) {
                bits |= static_cast<uint64_t>(*in++) << count;
                count += 8;
            }
        }

        const huffman_entry* e = &lit[bits & lit_mask];
        int used = e->bits;
        while (e->symbol < 0) {
            if (e->sub == 0) {
                ok = fail(inflate_status::data_error);
                goto out;
            }
            e = &lit[e->sub + ((bits >> used) & ((uint64_t{1} << e->sub_width) - 1))];
            used += e->bits;
        }
        bits >>= used;
        count -= used;
        int symbol = e->symbol;
        if (symbol < 256) {
            *out++ = static_cast<uint8_t>(symbol);
            // At least 41 bits remain: enough for any one literal code.
            e = &lit[bits & lit_mask];
            if (e->symbol >= 0 && e->symbol < 256) {
                bits >>= e->bits;
                count -= e->bits;
                *out++ = static_cast<uint8_t>(e->symbol);
            }
            continue;
        }
        if (symbol == 256) {
            end_block();
            break;
        }
        if (symbol > 285) {
            ok = fail(inflate_status::data_error);
            goto out;
        }
        int code = symbol - 257;
        int extra = length_extra[code];
        int length = length_base[code] + static_cast<int>(bits & ((uint64_t{1} << extra) - 1));
        bits >>= extra;
        count -= extra;

        e = &dist[bits & dist_mask];
        used = e->bits;
        while (e->symbol < 0) {
            if (e->sub == 0) {
                ok = fail(inflate_status::data_error);
                goto out;
            }
            e = &dist[e->sub + ((bits >> used) & ((uint64_t{1} << e->sub_width) - 1))];
            used += e->bits;
        }
        if (e->symbol > 29) {
            ok = fail(inflate_status::data_error);
            goto out;
        }
        bits >>= used;
        count -= used;
        code = e->symbol;
        extra = distance_extra[code];
        int distance = distance_base[code] + static_cast<int>(bits & ((uint64_t{1} << extra) - 1));
        bits >>= extra;
        count -= extra;
        copy_match(out, distance, length);
        out += length;
    }
out:
    // Leave the bits above the count clear again for the byte-wise steps.
    bits_ = bits & ((uint64_t{1} << count) - 1);
    bit_count_ = count;
    input = in;
    size_t produced = static_cast<size_t>(out - out_start);
    pos_ = static_cast<int>(out - base);
    call_output_ += produced;
    message_output_ += produced;
    return ok;
}

// Stored bytes: first those already in the bit buffer (whole bytes, since
// the block started on a byte boundary), then straight from the input.
bool inflate_stream::copy_stored(const uint8_t*& in, const uint8_t* end)
{
    while (stored_length_ > 0 && bit_count_ >= 8) {
        if (!room_for(1))
            return false;
        put_byte(static_cast<uint8_t>(take_bits(8)));
        stored_length_--;
    }
    while (stored_length_ > 0 && in < end) {
        assert(bit_count_ == 0);
        make_room(1);
        size_t n = std::min<size_t>({stored_length_, static_cast<size_t>(end - in),
                                     static_cast<size_t>(buffer_size - pos_)});
        if (!room_for(n))
            return false;
        std::memcpy(buffer_.get() + pos_, in, n);
        in += n;
        pos_ += static_cast<int>(n);
        stored_length_ -= static_cast<uint32_t>(n);
    }
    if (stored_length_ == 0)
        end_block();
    return true;
}

// Runs the steps until the input and the held bits no longer allow one.
// False after an error.
bool inflate_stream::run(const uint8_t*& in, const uint8_t* end)
{
    for (;;) {
        refill(in, end);
        if (state_ == state::finished) {
            // Whatever follows the final block (the Adler-32 trailer of a
            // zlib stream, or garbage) is dropped unread.
            in = end;
            bits_ = 0;
            bit_count_ = 0;
            return true;
        }
        if (bit_count_ == 0)
            return true;

        switch (state_) {
        case state::zlib_header: {
            if (bit_count_ < 16)
                return true;
            uint32_t v = static_cast<uint32_t>(((bits_ & 0xFF) << 8) | ((bits_ >> 8) & 0xFF));
            // Method 8, window at most 32 KiB, no preset dictionary, and
            // the check bits of RFC 1950.
            if (((v >> 8) & 0x0F) != 8 || (v >> 12) > 7 || (v & 0x20) != 0 || v % 31 != 0)
                return fail(inflate_status::data_error);
            take_bits(16);
            state_ = state::block_header;
            break;
        }
        case state::block_header: {
            if (bit_count_ < 3)
                return true;
            uint32_t type = static_cast<uint32_t>(bits_ >> 1) & 3;
            if (type == 3)
                return fail(inflate_status::data_error);
            final_block_ = (bits_ & 1) != 0;
            take_bits(3);
            switch (type) {
            case 0:
                take_bits(bit_count_ % 8);
                state_ = state::stored_length;
                break;
            case 1:
                literal_table_ = &fixed().literals;
                distance_table_ = &fixed().distances;
                state_ = state::literal_length;
                break;
            case 2:
                state_ = state::dynamic_header;
                break;
            default:
                assert(!"block type out of range");
                return fail(inflate_status::data_error);
            }
            break;
        }
        case state::dynamic_header:
            if (bit_count_ < 14)
                return true;
            hlit_ = static_cast<int>(take_bits(5)) + 257;
            hdist_ = static_cast<int>(take_bits(5)) + 1;
            hclen_ = static_cast<int>(take_bits(4)) + 4;
            std::memset(code_length_lengths_, 0, sizeof code_length_lengths_);
            position_ = 0;
            state_ = state::code_length_codes;
            break;
        case state::code_length_codes:
            while (position_ < hclen_) {
                refill(in, end);
                if (bit_count_ < 3)
                    break;
                code_length_lengths_[code_length_order[position_++]] = static_cast<uint8_t>(take_bits(3));
            }
            if (position_ < hclen_)
                return true;
            if (!code_length_table_.build(code_length_lengths_, 19, huffman_table::kind::code_lengths))
                return fail(inflate_status::data_error);
            position_ = 0;
            state_ = state::code_lengths;
            break;
        case state::code_lengths: {
            int total = hlit_ + hdist_;
            while (position_ < total) {
                refill(in, end);
                int symbol = decode_symbol(code_length_table_);
                if (symbol == need_more)
                    return true;
                if (symbol == invalid_code)
                    return fail(inflate_status::data_error);
                if (symbol < 16) {
                    lengths_[position_++] = static_cast<uint8_t>(symbol);
                    continue;
                }
                switch (symbol) {
                case 16:
                    repeat_value_ = position_ > 0 ? lengths_[position_ - 1] : 0;
                    repeat_width_ = 2;
                    repeat_base_ = 3;
                    break;
                case 17:
                    repeat_value_ = 0;
                    repeat_width_ = 3;
                    repeat_base_ = 3;
                    break;
                case 18:
                    repeat_value_ = 0;
                    repeat_width_ = 7;
                    repeat_base_ = 11;
                    break;
                default:
                    assert(!"code-length symbol out of range");
                    return fail(inflate_status::data_error);
                }
                state_ = state::repeat;
                break;
            }
            if (state_ == state::repeat)
                break;
            // zlib refuses a literal code without an end-of-block symbol,
            // and so does this decoder.
            if (lengths_[256] == 0 ||
                !dynamic_literals_.build(lengths_, hlit_, huffman_table::kind::literals) ||
                !dynamic_distances_.build(lengths_ + hlit_, hdist_, huffman_table::kind::distances))
                return fail(inflate_status::data_error);
            code_length_table_.clear();
            literal_table_ = &dynamic_literals_;
            distance_table_ = &dynamic_distances_;
            state_ = state::literal_length;
            break;
        }
        case state::repeat: {
            if (bit_count_ < repeat_width_)
                return true;
            int count = repeat_base_ + static_cast<int>(take_bits(repeat_width_));
            int total = hlit_ + hdist_;
            while (count-- > 0 && position_ < total)
                lengths_[position_++] = repeat_value_;
            state_ = state::code_lengths;
            break;
        }
        case state::literal_length: {
            if (end - in >= 8) {
                make_room(fast_room);
                if (std::min(call_limit_ - call_output_, message_limit_ - message_output_) > 258) {
                    if (!fast_literals(in, end))
                        return false;
                    break;
                }
            }
            int symbol = decode_symbol(*literal_table_);
            if (symbol == need_more)
                return true;
            if (symbol == invalid_code || symbol > 285)
                return fail(inflate_status::data_error);
            if (symbol < 256) {
                if (!room_for(1))
                    return false;
                put_byte(static_cast<uint8_t>(symbol));
            } else if (symbol == 256) {
                end_block();
            } else {
                code_ = symbol - 257;
                state_ = state::length_extra;
            }
            break;
        }
        case state::length_extra:
            if (bit_count_ < length_extra[code_])
                return true;
            match_length_ = length_base[code_] + static_cast<int>(take_bits(length_extra[code_]));
            state_ = state::distance;
            break;
        case state::distance: {
            int symbol = decode_symbol(*distance_table_);
            if (symbol == need_more)
                return true;
            if (symbol == invalid_code || symbol > 29)
                return fail(inflate_status::data_error);
            code_ = symbol;
            state_ = state::distance_extra;
            break;
        }
        case state::distance_extra: {
            if (bit_count_ < distance_extra[code_])
                return true;
            int distance = distance_base[code_] + static_cast<int>(take_bits(distance_extra[code_]));
            if (!room_for(static_cast<size_t>(match_length_)))
                return false;
            put_match(distance, match_length_);
            state_ = state::literal_length;
            break;
        }
        case state::stored_length:
            if (bit_count_ < 16)
                return true;
            stored_length_ = take_bits(16);
            state_ = state::stored_check;
            break;
        case state::stored_check:
            if (bit_count_ < 16)
                return true;
            if ((bits_ & 0xFFFF) != (stored_length_ ^ 0xFFFF))
                return fail(inflate_status::data_error);
            take_bits(16);
            if (stored_length_ == 0)
                end_block();
            else
                state_ = state::stored_bytes;
            break;
        case state::stored_bytes:
            if (!copy_stored(in, end))
                return false;
            break;
        case state::finished:
        case state::failed:
        default:
            assert(!"inflate step in a terminal state");
            return fail(inflate_status::data_error);
        }
    }
}

inflate_status inflate_stream::inflate(const uint8_t* data, size_t length, str& output)
{
    if (state_ == state::failed)
        return status_;
    int start = output.length();
    output_ = &output;
    flushed_ = pos_;
    call_output_ = 0;
    const uint8_t* in = data;
    bool ok = run(in, data + length);
    if (ok)
        flush_output();
    output_ = nullptr;
    if (!ok) {
        output = output.left(start);
        return status_;
    }
    return inflate_status::ok;
}

str inflate_stream::inflate(const str& input)
{
    str output;
    if (inflate(input.bytes(), static_cast<size_t>(input.length()), output) != inflate_status::ok)
        return str();
    return output;
}

inflate_status inflate_string(const str& input, std::vector<str>& pieces, size_t max_output)
{
    constexpr int slice = 300;
    auto decoder = std::make_unique<inflate_stream>(max_output, max_output);
    int length = input.length();
    const uint8_t* data = input.bytes();
    pieces.reserve(pieces.size() + static_cast<size_t>((length + slice - 1) / slice));
    for (int at = 0; at < length; at += slice) {
        str piece;
        inflate_status status =
            decoder->inflate(data + at, static_cast<size_t>(std::min(slice, length - at)), piece);
        if (status != inflate_status::ok)
            return status;
        pieces.push_back(piece);
    }
    return decoder->is_finished() ? inflate_status::ok : inflate_status::truncated;
}
