#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/deflate.h"
#include "net/deflate_fixture.h"
#include "net/inflate.h"

namespace {

std::string vector_file(const std::string& name)
{
    return read_test_file(std::string(PBX_TEST_DATA) + "/deflate/" + name);
}

struct decoded
{
    std::string bytes;
    inflate_status status;
};

decoded feed_whole(inflate_stream& d, const std::string& in)
{
    str out;
    inflate_status s = d.inflate(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
    return {to_std(out), s};
}

decoded feed_bytewise(inflate_stream& d, const std::string& in)
{
    std::string all;
    for (char c : in) {
        str out;
        inflate_status s = d.inflate(reinterpret_cast<const uint8_t*>(&c), 1, out);
        if (s != inflate_status::ok)
            return {all, s};
        all += to_std(out);
    }
    return {all, inflate_status::ok};
}

// A dynamic block (BFINAL set) for the given literal/length and distance
// code lengths, sent with the given code-length symbols; each symbol is
// {symbol, extra value}.
std::string dynamic_block(const std::vector<int>& cl_lengths, int hlit, int hdist,
                          const std::vector<std::pair<int, int>>& cl_symbols,
                          const std::vector<int>& literal_lengths, const std::string& literals)
{
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int hclen = 4;
    for (int i = 0; i < 19; i++) {
        if (cl_lengths[order[i]] != 0)
            hclen = std::max(hclen, i + 1);
    }
    bit_writer w;
    w.bits(0x9C78, 16);
    w.bits(1, 1); // BFINAL
    w.bits(2, 2); // dynamic
    w.bits(hlit - 257, 5);
    w.bits(hdist - 1, 5);
    w.bits(hclen - 4, 4);
    for (int i = 0; i < hclen; i++)
        w.bits(cl_lengths[order[i]], 3);
    auto cl_codes = canonical_codes(cl_lengths);
    for (auto [symbol, extra] : cl_symbols) {
        w.code(cl_codes[symbol], cl_lengths[symbol]);
        if (symbol == 16)
            w.bits(extra - 3, 2);
        else if (symbol == 17)
            w.bits(extra - 3, 3);
        else if (symbol == 18)
            w.bits(extra - 11, 7);
    }
    auto lit_codes = canonical_codes(literal_lengths);
    for (unsigned char c : literals)
        w.code(lit_codes[c], literal_lengths[c]);
    w.code(lit_codes[256], literal_lengths[256]);
    return w.bytes();
}

// Code lengths: 'a' and end-of-block one bit each, one distance code of
// one bit. The first code-length symbol is a repeat (16) with no length
// before it.
std::string repeat_first_stream()
{
    std::vector<int> cl(19, 0);
    cl[18] = 1;
    cl[1] = 2;
    cl[16] = 2;
    std::vector<std::pair<int, int>> symbols = {
        {16, 3}, {18, 94}, {1, 0}, {18, 138}, {18, 20}, {1, 0}, {1, 0},
    };
    std::vector<int> lit(257, 0);
    lit['a'] = 1;
    lit[256] = 1;
    return dynamic_block(cl, 257, 1, symbols, lit, "aa");
}

} // namespace

// Streams made by python3's zlib (tests/data/deflate/make_vectors.py),
// decoded whole, one byte per call and through inflate_string.
TEST(inflate, zlib_made_streams)
{
    for (const char* name : {"empty", "text_level9", "json_level9", "pcm_level9", "random_level9",
                             "zeros_level9", "all_bytes_level9", "text_level1", "stored_level0",
                             "short_level9"}) {
        SCOPED_TRACE(name);
        std::string plain = vector_file(std::string(name) + ".in");
        std::string z = vector_file(std::string(name) + ".z");
        ASSERT_FALSE(z.empty());

        auto whole = std::make_unique<inflate_stream>();
        decoded a = feed_whole(*whole, z);
        EXPECT_EQ(a.status, inflate_status::ok);
        EXPECT_TRUE(a.bytes == plain);
        EXPECT_TRUE(whole->is_finished());

        auto bytewise = std::make_unique<inflate_stream>();
        decoded b = feed_bytewise(*bytewise, z);
        EXPECT_EQ(b.status, inflate_status::ok);
        EXPECT_TRUE(b.bytes == plain);

        std::vector<str> pieces;
        EXPECT_EQ(inflate_string(to_str(z), pieces), inflate_status::ok);
        EXPECT_EQ(pieces.size(), (z.size() + 299) / 300);
        std::string joined;
        for (const str& p : pieces)
            joined += to_std(p);
        EXPECT_TRUE(joined == plain);
    }
}

// permessage-deflate: each message starts at a block header and may refer
// back into the earlier ones.
TEST(inflate, raw_messages_share_the_window)
{
    auto d = std::make_unique<inflate_stream>();
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        std::string z = vector_file("messages." + std::to_string(i) + ".z") + std::string("\0\0\xFF\xFF", 4);
        std::string plain = vector_file("messages." + std::to_string(i) + ".in");
        d->begin_raw();
        decoded out = i % 2 ? feed_bytewise(*d, z) : feed_whole(*d, z);
        EXPECT_EQ(out.status, inflate_status::ok);
        EXPECT_TRUE(out.bytes == plain);
        EXPECT_FALSE(d->is_finished());
    }
    // Message 2 is a few back references into message 1 and cannot stand
    // alone: a fresh window gives other bytes.
    auto fresh = std::make_unique<inflate_stream>();
    fresh->begin_raw();
    std::string z = vector_file("messages.2.z") + std::string("\0\0\xFF\xFF", 4);
    EXPECT_FALSE(feed_whole(*fresh, z).bytes == vector_file("messages.2.in"));
}

TEST(inflate, own_compressor_output_decodes)
{
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += "line " + std::to_string(i * 7919 % 1000) + " of the call log\n";
    for (bool final : {false, true}) {
        str z = final ? deflate_complete(to_str(text)) : deflate_sync_flush(to_str(text));
        auto d = std::make_unique<inflate_stream>();
        EXPECT_TRUE(to_std(d->inflate(z)) == text);
        EXPECT_EQ(d->is_finished(), final);
        auto b = std::make_unique<inflate_stream>();
        EXPECT_TRUE(feed_bytewise(*b, to_std(z)).bytes == text);
    }
}

TEST(inflate, zlib_headers)
{
    // An empty final fixed block after the header: 03 00.
    struct
    {
        const char* header;
        bool accepted;
    } cases[] = {
        {"\x78\x9C", true},  {"\x78\x01", true},  {"\x78\xDA", true},
        {"\x78\x9D", false}, // check bits wrong
        {"\x78\xBB", false}, // preset dictionary
        {"\x79\x18", false}, // method 9
        {"\x88\x98", false}, // window above 32 KiB (check valid)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex_of(c.header));
        auto d = std::make_unique<inflate_stream>();
        std::string in = std::string(c.header, 2) + std::string("\x4B\x04\x00", 3); // "a", final
        decoded out = feed_whole(*d, in);
        if (c.accepted) {
            EXPECT_EQ(out.status, inflate_status::ok);
            EXPECT_EQ(out.bytes, "a");
        } else {
            EXPECT_EQ(out.status, inflate_status::data_error);
            EXPECT_EQ(out.bytes, "");
            EXPECT_EQ(to_std(d->inflate(to_str(in))), "");
        }
    }
}

TEST(inflate, empty_input_changes_nothing)
{
    auto d = std::make_unique<inflate_stream>();
    EXPECT_EQ(to_std(d->inflate(str())), "");
    EXPECT_EQ(d->status(), inflate_status::ok);
    std::string z = to_std(deflate_sync_flush(to_str("hello")));
    EXPECT_EQ(feed_whole(*d, z.substr(0, 3)).status, inflate_status::ok);
    EXPECT_EQ(to_std(d->inflate(str())), "");
    EXPECT_EQ(feed_whole(*d, z.substr(3)).bytes, "hello");
}

TEST(inflate, repeat_code_first_repeats_zero)
{
    std::string z = repeat_first_stream();
    auto d = std::make_unique<inflate_stream>();
    decoded out = feed_whole(*d, z);
    EXPECT_EQ(out.status, inflate_status::ok);
    EXPECT_EQ(out.bytes, "aa");
    auto b = std::make_unique<inflate_stream>();
    EXPECT_EQ(feed_bytewise(*b, z).bytes, "aa");
}

// Code sets that zlib refuses are refused here too.
TEST(inflate, refuses_bad_code_sets)
{
    std::vector<int> lit(257, 0);
    lit['a'] = 1;
    lit[256] = 1;
    // Literal lengths 0..96 zero, 'a' 1, 98..255 zero, 256 one, distance one.
    std::vector<std::pair<int, int>> good_symbols = {
        {18, 97}, {1, 0}, {18, 138}, {18, 20}, {1, 0}, {1, 0},
    };
    std::vector<int> cl(19, 0);
    cl[18] = 1;
    cl[1] = 1;
    {
        auto d = std::make_unique<inflate_stream>();
        decoded out = feed_whole(*d, dynamic_block(cl, 257, 1, good_symbols, lit, "a"));
        EXPECT_EQ(out.status, inflate_status::ok);
        EXPECT_EQ(out.bytes, "a");
    }
    struct
    {
        const char* what;
        std::vector<int> cl;
        std::vector<std::pair<int, int>> symbols;
    } bad[] = {
        // Three one-bit code-length codes: over-subscribed.
        {"over-subscribed code-length code", [] {
             std::vector<int> v(19, 0);
             v[18] = 1; v[1] = 1; v[2] = 1;
             return v;
         }(), good_symbols},
        // One code-length code of two bits: incomplete.
        {"incomplete code-length code", [] {
             std::vector<int> v(19, 0);
             v[18] = 2; v[1] = 1;
             return v;
         }(), good_symbols},
        // Three literal codes of one bit: over-subscribed.
        {"over-subscribed literal code", cl,
         {{18, 96}, {1, 0}, {1, 0}, {18, 138}, {18, 20}, {1, 0}, {1, 0}}},
        // 'a' with one bit, end-of-block with two: incomplete.
        {"incomplete literal code", [] {
             std::vector<int> v(19, 0);
             v[18] = 1; v[1] = 2; v[2] = 2;
             return v;
         }(), {{18, 97}, {1, 0}, {18, 138}, {18, 20}, {2, 0}, {1, 0}}},
        // No end-of-block code at all.
        {"missing end-of-block", cl, {{18, 97}, {1, 0}, {18, 138}, {18, 21}, {1, 0}}},
        // Distance code of two bits alone: incomplete beyond the one-code case.
        {"incomplete distance code", [] {
             std::vector<int> v(19, 0);
             v[18] = 1; v[1] = 2; v[2] = 2;
             return v;
         }(), {{18, 97}, {1, 0}, {18, 138}, {18, 20}, {1, 0}, {2, 0}}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        // "literals" text: only symbols with codes; an incomplete set may
        // not give 'a' a code, so send nothing and stop at the header.
        bit_writer w;
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        w.bits(0x9C78, 16);
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(18 - 4, 4);
        for (int i = 0; i < 18; i++)
            w.bits(c.cl[order[i]], 3);
        auto codes = canonical_codes(c.cl);
        for (auto [symbol, extra] : c.symbols) {
            w.code(codes[symbol], c.cl[symbol]);
            if (symbol == 18)
                w.bits(extra - 11, 7);
        }
        w.bits(0, 16);
        auto d = std::make_unique<inflate_stream>();
        decoded out = feed_whole(*d, w.bytes());
        EXPECT_EQ(out.status, inflate_status::data_error);
        EXPECT_EQ(out.bytes, "");
    }
}

TEST(inflate, data_errors_are_reported_and_stick)
{
    auto fixed = [](const std::function<void(bit_writer&)>& body) {
        bit_writer w;
        w.bits(0x9C78, 16);
        w.bits(1, 1);
        w.bits(1, 2);
        w.code(0x30 + 'o', 8); // a literal first: it must not come out
        w.code(0x30 + 'k', 8);
        body(w);
        w.bits(0, 16);
        return w.bytes();
    };
    struct
    {
        const char* what;
        std::string stream;
    } cases[] = {
        {"block type 3", [] {
             bit_writer w;
             w.bits(0x9C78, 16);
             w.bits(1, 1);
             w.bits(3, 2);
             w.bits(0, 16);
             return w.bytes();
         }()},
        {"literal/length symbol 286", fixed([](bit_writer& w) { w.code(0xC0 + 6, 8); })},
        {"literal/length symbol 287", fixed([](bit_writer& w) { w.code(0xC0 + 7, 8); })},
        {"distance code 30", fixed([](bit_writer& w) {
             w.code(1, 7); // length 3
             w.code(30, 5);
         })},
        {"distance code 31", fixed([](bit_writer& w) {
             w.code(1, 7);
             w.code(31, 5);
         })},
        {"stored length check", [] {
             bit_writer w;
             w.bits(0x9C78, 16);
             w.bits(1, 3);
             w.align();
             w.bits(5, 16);
             w.bits(0xFFFB, 16);
             w.bits(0x68686868, 32);
             w.bits(0x68, 8);
             return w.bytes();
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = std::make_unique<inflate_stream>();
        decoded out = feed_whole(*d, c.stream);
        EXPECT_EQ(out.status, inflate_status::data_error);
        EXPECT_EQ(out.bytes, "");
        EXPECT_EQ(d->status(), inflate_status::data_error);
        // Nothing more is consumed: later input fails the same way.
        std::string more = to_std(deflate_sync_flush(to_str("more"))).substr(2);
        EXPECT_EQ(feed_whole(*d, more).status, inflate_status::data_error);
        EXPECT_EQ(to_std(d->inflate(to_str(more))), "");

        auto b = std::make_unique<inflate_stream>();
        EXPECT_EQ(feed_bytewise(*b, c.stream).status, inflate_status::data_error);

        // reset() starts over.
        d->reset();
        EXPECT_EQ(to_std(d->inflate(deflate_complete(to_str("again")))), "again");
    }
}

TEST(inflate, stored_blocks_and_trailing_data)
{
    bit_writer w;
    w.bits(0x9C78, 16);
    w.bits(0, 3); // stored, not final
    w.align();
    w.bits(0, 16);
    w.bits(0xFFFF, 16);
    std::string empty_stored = w.bytes();
    auto d = std::make_unique<inflate_stream>();
    decoded out = feed_whole(*d, empty_stored);
    EXPECT_EQ(out.status, inflate_status::ok);
    EXPECT_EQ(out.bytes, "");
    EXPECT_FALSE(d->is_finished());
    // The decoder waits at the next block header.
    bit_writer next;
    next.bits(1, 3);
    next.align();
    next.bits(3, 16);
    next.bits(0xFFFC, 16);
    next.bits('x' | 'y' << 8 | 'z' << 16, 24);
    EXPECT_EQ(feed_whole(*d, next.bytes() + "trailing garbage after the final block").bytes, "xyz");
    EXPECT_TRUE(d->is_finished());
    EXPECT_EQ(feed_whole(*d, "more garbage").bytes, "");
    EXPECT_EQ(d->status(), inflate_status::ok);
}

TEST(inflate, output_limits)
{
    std::string zeros = vector_file("zeros_level9.z"); // 100000 bytes
    {
        auto d = std::make_unique<inflate_stream>(99999, 1 << 20);
        decoded out = feed_whole(*d, zeros);
        EXPECT_EQ(out.status, inflate_status::too_large);
        EXPECT_EQ(out.bytes, "");
        EXPECT_EQ(feed_whole(*d, "x").status, inflate_status::too_large);
    }
    {
        auto d = std::make_unique<inflate_stream>(100000, 100000);
        EXPECT_EQ(feed_whole(*d, zeros).bytes.size(), 100000u);
    }
    {
        // Per message: each call is small, their sum is not.
        auto d = std::make_unique<inflate_stream>(1 << 20, 50000);
        decoded out = feed_bytewise(*d, zeros);
        EXPECT_EQ(out.status, inflate_status::too_large);
        EXPECT_LE(out.bytes.size(), 50000u);
    }
    {
        // begin_raw() starts a new message count.
        auto d = std::make_unique<inflate_stream>(1 << 20, 4000);
        for (int i = 0; i < 2; i++) {
            d->begin_raw();
            std::string z = vector_file("messages." + std::to_string(i) + ".z") + std::string("\0\0\xFF\xFF", 4);
            EXPECT_EQ(feed_whole(*d, z).status, inflate_status::ok);
        }
    }
    std::vector<str> pieces;
    EXPECT_EQ(inflate_string(to_str(zeros), pieces, 1000), inflate_status::too_large);
}

TEST(inflate, inflate_string_reports_truncation_and_errors)
{
    std::string z = vector_file("text_level9.z");
    std::vector<str> pieces;
    EXPECT_EQ(inflate_string(to_str(z.substr(0, z.size() / 2)), pieces), inflate_status::truncated);
    pieces.clear();
    std::string bad = z;
    bad[0] = 0x79;
    EXPECT_EQ(inflate_string(to_str(bad), pieces), inflate_status::data_error);
    EXPECT_TRUE(pieces.empty());
}

TEST(inflate, copies_are_fresh_decoders)
{
    std::string z = vector_file("short_level9.z");
    inflate_stream a;
    std::string head = feed_whole(a, z.substr(0, 5)).bytes;
    inflate_stream b(a);
    EXPECT_EQ(feed_whole(b, z).bytes, "hello, hello, hello");
    inflate_stream c;
    c = a;
    EXPECT_EQ(feed_whole(c, z).bytes, "hello, hello, hello");
    EXPECT_EQ(head + feed_whole(a, z.substr(5)).bytes, "hello, hello, hello");
}

// The word-at-a-time path (taken while 8 input bytes remain and the buffer
// and the limits leave room for a whole match) and the step-by-step path
// must agree: damaged copies of real streams decode to the same bytes and
// the same status whole, one byte per call and in odd slices, under limits
// that end the output inside the fast path.
TEST(inflate, whole_and_piecewise_decoding_agree_on_damaged_streams)
{
    uint32_t x = 20;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (const char* name : {"text_level9", "json_level9", "pcm_level9", "all_bytes_level9", "stored_level0"}) {
        SCOPED_TRACE(name);
        std::string z = vector_file(std::string(name) + ".z");
        ASSERT_FALSE(z.empty());
        for (int round = 0; round < 40; round++) {
            std::string damaged = z;
            if (round > 0) {
                int flips = 1 + static_cast<int>(next() % 3);
                for (int f = 0; f < flips; f++)
                    damaged[2 + next() % (damaged.size() - 2)] ^= static_cast<char>(1 << (next() % 8));
            }
            size_t limit = round % 4 == 3 ? 1000 + next() % 70000 : inflate_stream::default_call_limit;
            auto whole = std::make_unique<inflate_stream>(limit, limit);
            decoded a = feed_whole(*whole, damaged);
            auto bytewise = std::make_unique<inflate_stream>(limit, limit);
            decoded b = feed_bytewise(*bytewise, damaged);
            EXPECT_EQ(a.status, b.status) << round;
            if (a.status == inflate_status::ok) {
                EXPECT_TRUE(a.bytes == b.bytes) << round;
            }
            // Slices of 300 bytes, as inflate_string cuts them: the bytes up
            // to an error are the same as the byte-wise ones up to it.
            auto sliced = std::make_unique<inflate_stream>(limit, limit);
            std::string joined;
            inflate_status status = inflate_status::ok;
            for (size_t at = 0; at < damaged.size() && status == inflate_status::ok; at += 300) {
                str out;
                std::string part = damaged.substr(at, 300);
                status = sliced->inflate(reinterpret_cast<const uint8_t*>(part.data()), part.size(), out);
                joined += to_std(out);
            }
            EXPECT_EQ(status, a.status) << round;
            if (status == inflate_status::ok) {
                EXPECT_TRUE(joined == a.bytes) << round;
            }
        }
    }
}
