#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/deflate.h"
#include "net/deflate_fixture.h"
#include "net/inflate.h"

namespace {

std::string sync_flush(const std::string& text)
{
    return to_std(deflate_sync_flush(to_str(text)));
}

std::string complete(const std::string& text)
{
    return to_std(deflate_complete(to_str(text)));
}

// Deterministic test data: a byte pattern that mixes repeats and noise.
// Uniformly random bytes (xorshift), which no code shrinks.
std::string noise(size_t n, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 1;
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

std::string mixed_data(size_t n, uint32_t seed)
{
    static const char* words[] = {"INVITE ", "sip:", "alice@", "example.com", ";tag=", "200 OK\r\n",
                                  "Via: SIP/2.0/UDP ", "{\"id\":", "\"name\":\"", "\"},"};
    std::string out;
    uint32_t x = seed | 1;
    while (out.size() < n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (x % 4 == 0)
            out += static_cast<char>(x >> 24);
        else
            out += words[(x >> 8) % 10];
    }
    out.resize(n);
    return out;
}

uint32_t adler32(const std::string& data)
{
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}


// A slow, literal transcription of the compressor's rules (hash chains,
// up to 32 candidates extended together, the lazy choice, held-back bytes,
// the piece rule), to hold the fast compressor to them byte for byte.
class reference_deflate
{
  public:
    void write(const std::string& piece)
    {
        if (header_) {
            out_.bits(0x9C78, 16);
            out_.bits(2, 3);
            header_ = false;
        }
        std::string seq(held_.begin(), held_.end());
        seq += piece;
        size_t entered = 0;
        while (entered < held_.size() && held_.size() - entered - 1 + piece.size() >= 2) {
            enter(seq[entered], hash(seq, entered));
            entered++;
        }
        held_.erase(held_.begin(), held_.begin() + static_cast<long>(entered));

        const int r_total = static_cast<int>(piece.size());
        int p = 0;
        int pending_length = 0, pending_distance = 0;
        while (p < r_total) {
            int r = r_total - p;
            std::vector<int> candidates;
            if (r > 2) {
                for (int s = heads_[hash(piece, p)]; s != -1 && candidates.size() < 32; s = older_[s]) {
                    int d = 32768 - ((s + 32768 - wpos_) % 32768);
                    bool same = true;
                    for (int i = 0; i < 3; i++)
                        same = same && byte_at(piece, p, i - d) == byte_at(piece, p, i);
                    if (same)
                        candidates.push_back(d);
                }
            }
            int length = 3;
            if (!candidates.empty()) {
                std::vector<int> retained = candidates;
                while (length < r) {
                    std::vector<int> next;
                    for (int d : retained) {
                        if (byte_at(piece, p, length) == byte_at(piece, p, length - d))
                            next.push_back(d);
                    }
                    if (next.empty())
                        break;
                    retained = next;
                    length++;
                }
                candidates = retained;
            }
            if (!candidates.empty() && pending_length > 0) {
                if (length > pending_length + 1) {
                    literal(static_cast<uint8_t>(piece[p - 1]));
                    pending_length = length;
                    pending_distance = candidates[0];
                    advance(piece, p, 1);
                } else {
                    match(pending_distance, pending_length);
                    advance(piece, p, pending_length - 1);
                    pending_length = 0;
                }
            } else if (!candidates.empty()) {
                pending_length = length;
                pending_distance = candidates[0];
                advance(piece, p, 1);
            } else if (pending_length > 0) {
                match(pending_distance, pending_length);
                advance(piece, p, pending_length - 1);
                pending_length = 0;
            } else {
                literal(static_cast<uint8_t>(piece[p]));
                advance(piece, p, 1);
            }
        }
    }

    std::string finish(bool final)
    {
        out_.bits(0, 7);
        out_.bits(final ? 1 : 0, 3);
        out_.align();
        out_.bits(0, 16);
        out_.bits(0xFFFF, 16);
        return out_.bytes();
    }

  private:
    static int hash(const std::string& s, size_t i)
    {
        return (static_cast<uint8_t>(s[i]) * 257 + static_cast<uint8_t>(s[i + 1]) * 263 +
                static_cast<uint8_t>(s[i + 2]) * 269) % 2039;
    }

    uint8_t byte_at(const std::string& piece, int p, int i) const
    {
        if (i >= 0)
            return static_cast<uint8_t>(piece[static_cast<size_t>(p + i)]);
        return window_[static_cast<size_t>(((wpos_ + i) % 32768 + 32768) % 32768)];
    }

    void enter(char byte, int h)
    {
        int w = wpos_;
        if (hash_[w] != -1) {
            if (newer_[w] != -1)
                older_[newer_[w]] = -1;
            else
                heads_[hash_[w]] = -1;
        }
        older_[w] = heads_[h];
        newer_[w] = -1;
        hash_[w] = h;
        if (heads_[h] != -1)
            newer_[heads_[h]] = w;
        heads_[h] = w;
        window_[w] = static_cast<uint8_t>(byte);
        wpos_ = (w + 1) % 32768;
    }

    void advance(const std::string& piece, int& p, int count)
    {
        for (int k = 0; k < count; k++, p++) {
            if (static_cast<size_t>(p) + 2 < piece.size())
                enter(piece[p], hash(piece, p));
            else
                held_.push_back(static_cast<uint8_t>(piece[p]));
        }
    }

    void literal(uint8_t b)
    {
        if (b <= 143)
            out_.code(0x30 + b, 8);
        else
            out_.code(0x190 + (b - 144), 9);
    }

    void match(int distance, int length)
    {
        static const int lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int lextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const int dbase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const int dextra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        int dc = 29;
        while (dbase[dc] > distance)
            dc--;
        while (length > 0) {
            int piece = length > 260 ? 258 : (length == 259 || length == 260 ? length - 3 : length);
            int c = piece == 258 ? 28 : 27;
            while (c > 0 && lbase[c] > piece)
                c--;
            int symbol = 257 + c;
            if (symbol <= 279)
                out_.code(static_cast<uint32_t>(symbol - 256), 7);
            else
                out_.code(static_cast<uint32_t>(0xC0 + symbol - 280), 8);
            out_.bits(static_cast<uint32_t>(piece - lbase[c]), lextra[c]);
            out_.code(static_cast<uint32_t>(dc), 5);
            out_.bits(static_cast<uint32_t>(distance - dbase[dc]), dextra[dc]);
            length -= piece;
        }
    }

    std::vector<uint8_t> window_ = std::vector<uint8_t>(32768, 0);
    std::vector<int> older_ = std::vector<int>(32768, -1);
    std::vector<int> newer_ = std::vector<int>(32768, -1);
    std::vector<int> hash_ = std::vector<int>(32768, -1);
    std::vector<int> heads_ = std::vector<int>(2039, -1);
    int wpos_ = 0;
    std::vector<uint8_t> held_;
    bit_writer out_;
    bool header_ = true;
};

// Data over a small alphabet: many hash chains, many candidates.
std::string small_alphabet(size_t n, int letters, uint32_t seed)
{
    std::string out;
    uint32_t x = seed | 1;
    while (out.size() < n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out += static_cast<char>('a' + x % static_cast<uint32_t>(letters));
    }
    return out;
}

} // namespace

TEST(deflate, published_vectors)
{
    struct
    {
        const char* text;
        const char* sync;
        const char* final;
    } cases[] = {
        {"", "", ""},
        {"a", "78 9C 4A 04 00 00 00 FF FF", "78 9C 4A 04 04 00 00 FF FF"},
        {"abc", "78 9C 4A 4C 4A 06 00 00 00 FF FF", nullptr},
        {"aaaaaa", "78 9C 4A 04 03 00 00 00 00 FF FF", nullptr},
        {"abcabcabc", "78 9C 4A 4C 4A 86 20 00 00 00 00 FF FF", nullptr},
        // 0xFF takes the 9-bit code 111111111, 0x90 the 9-bit 110010000.
        {"\xFF", "78 9C FA 0F 00 00 00 FF FF", nullptr},
        {"\x90", "78 9C 9A 00 00 00 00 FF FF", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hex_of(sync_flush(c.text)), c.sync);
        if (c.final) {
            EXPECT_EQ(hex_of(complete(c.text)), c.final);
        }
    }
}

TEST(deflate, token_structure_of_runs_and_lazy_choice)
{
    struct
    {
        std::string text;
        std::vector<std::pair<int, int>> tokens; // {0, byte} literal, {length, distance} match
    } cases[] = {
        {"aaaaaa", {{0, 'a'}, {5, 1}}},
        {"abcabcabc", {{0, 'a'}, {0, 'b'}, {0, 'c'}, {6, 3}}},
        {std::string(261, 'x'), {{0, 'x'}, {257, 1}, {3, 1}}},
        {std::string(260, 'x'), {{0, 'x'}, {256, 1}, {3, 1}}},
        {std::string(262, 'x'), {{0, 'x'}, {258, 1}, {3, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        bool ok = false;
        auto tokens = fixed_block_tokens(sync_flush(c.text), ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(tokens.size(), c.tokens.size());
        for (size_t i = 0; i < tokens.size(); i++) {
            if (c.tokens[i].first == 0) {
                EXPECT_FALSE(tokens[i].match) << i;
                EXPECT_EQ(tokens[i].value, c.tokens[i].second) << i;
            } else {
                EXPECT_TRUE(tokens[i].match) << i;
                EXPECT_EQ(tokens[i].value, c.tokens[i].first) << i;
                EXPECT_EQ(tokens[i].distance, c.tokens[i].second) << i;
            }
        }
    }

    // 70000 equal bytes: one literal, 271 pieces of 258 and one of 81.
    bool ok = false;
    auto tokens = fixed_block_tokens(sync_flush(std::string(70000, 'z')), ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(tokens.size(), 1u + 271u + 1u);
    EXPECT_FALSE(tokens[0].match);
    for (size_t i = 1; i <= 271; i++) {
        ASSERT_TRUE(tokens[i].match);
        ASSERT_EQ(tokens[i].value, 258);
        ASSERT_EQ(tokens[i].distance, 1);
    }
    EXPECT_EQ(tokens[272].value, 81);
    EXPECT_EQ(tokens[272].distance, 1);
}

TEST(deflate, literal_code_widths)
{
    std::string all;
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);
    // Through the stream itself: deflate_sync_flush stores this text, which
    // the fixed codes would make longer.
    auto stream = std::make_unique<deflate_stream>();
    stream->write(reinterpret_cast<const uint8_t*>(all.data()), static_cast<int>(all.size()));
    stream->finish(false);
    bool ok = false;
    auto tokens = fixed_block_tokens(to_std(stream->output()), ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(tokens.size(), 256u);
    EXPECT_EQ(sync_flush(all).size(), 2 + 5 + 256 + 5u);
    for (int b = 0; b < 256; b++) {
        EXPECT_FALSE(tokens[b].match);
        EXPECT_EQ(tokens[b].value, b);
        EXPECT_EQ(tokens[b].code_bits, b >= 144 ? 9 : 8) << b;
    }
}

// Distances reach the whole 32 KiB window, also through a second write.
TEST(deflate, matches_across_the_window_and_across_writes)
{
    std::string block = mixed_data(1000, 7);
    std::string filler = mixed_data(32768 - 1000, 99);
    std::string text = block + filler + block;
    auto stream = std::make_unique<deflate_stream>();
    stream->write(reinterpret_cast<const uint8_t*>(text.data()), 32768);
    stream->write(reinterpret_cast<const uint8_t*>(text.data()) + 32768, static_cast<int>(text.size() - 32768));
    stream->finish(false);
    std::string out = to_std(stream->output());
    bool ok = false;
    auto tokens = fixed_block_tokens(out, ok);
    ASSERT_TRUE(ok);
    bool far = false;
    for (const auto& t : tokens)
        far = far || (t.match && t.distance == 32768);
    EXPECT_TRUE(far);

    inflate_stream decoder;
    EXPECT_EQ(to_std(decoder.inflate(to_str(out))), text);
}

// Writes of every size, including those that leave one or two bytes held
// back, decode to the input.
TEST(deflate, piecewise_writes_decode_to_the_input)
{
    std::string text = mixed_data(20000, 3) + std::string(600, 'q') + mixed_data(3000, 5);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{257}, size_t{4096}}) {
        SCOPED_TRACE(piece);
        auto stream = std::make_unique<deflate_stream>();
        for (size_t at = 0; at < text.size(); at += piece) {
            size_t n = std::min(piece, text.size() - at);
            stream->write(reinterpret_cast<const uint8_t*>(text.data()) + at, static_cast<int>(n));
        }
        stream->finish(true);
        inflate_stream decoder;
        EXPECT_EQ(to_std(decoder.inflate(stream->output())), text);
        EXPECT_TRUE(decoder.is_finished());
    }
}

// python3's zlib reads both forms: the sync-flushed stream as an open
// stream, the complete one plus our Adler-32 as a whole zlib stream.
// Bytes the fixed codes cannot shrink go out as stored blocks of at most
// 65535 bytes under the same header and with the same ending; anything the
// fixed block does shrink stays one fixed block.
TEST(deflate, data_that_would_grow_is_stored)
{
    for (size_t n : {size_t{1000}, size_t{65535}, size_t{65536}, size_t{200000}}) {
        SCOPED_TRACE(n);
        std::string in = noise(n, static_cast<uint32_t>(n));
        size_t blocks = (n + 65534) / 65535;
        for (bool final : {false, true}) {
            std::string out = final ? complete(in) : sync_flush(in);
            ASSERT_EQ(out.size(), 2 + 5 * blocks + n + 5);
            EXPECT_EQ(out.substr(0, 2), "\x78\x9C");
            EXPECT_EQ(static_cast<unsigned char>(out[2]), 0x00);  // a stored block, not final
            EXPECT_EQ(out.substr(out.size() - 5), std::string(final ? "\x01" : "\x00", 1) + std::string("\x00\x00\xFF\xFF", 4));
            inflate_stream decoder;
            EXPECT_TRUE(to_std(decoder.inflate(to_str(out))) == in);
            EXPECT_EQ(decoder.is_finished(), final);
        }
    }
    std::string text = mixed_data(100000, 5);
    std::string out = sync_flush(text);
    EXPECT_LT(out.size(), text.size());
    EXPECT_EQ(static_cast<unsigned char>(out[2]) & 0x07, 0x02);  // BFINAL 0, BTYPE 01: the fixed block
}

TEST(deflate, python_zlib_decodes_both_forms)
{
    std::vector<std::string> inputs = {
        "a",
        "abcabcabc",
        std::string(70000, 'z'),
        std::string(261, '\xF0'),
        mixed_data(100000, 11),
        mixed_data(5000, 12) + std::string(40000, '\0') + mixed_data(5000, 12),
        noise(200000, 13),  // stored blocks
    };
    std::string all;
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);
    inputs.push_back(all + all + all);

    // Length-prefixed records: input, sync form, complete form + Adler-32.
    std::string records;
    auto put = [&](const std::string& s) {
        uint32_t n = static_cast<uint32_t>(s.size());
        for (int i = 0; i < 4; i++)
            records += static_cast<char>((n >> (8 * (3 - i))) & 0xFF);
        records += s;
    };
    for (const auto& in : inputs) {
        std::string full = complete(in);
        uint32_t a = adler32(in);
        for (int i = 3; i >= 0; i--)
            full += static_cast<char>((a >> (8 * i)) & 0xFF);
        put(in);
        put(sync_flush(in));
        put(full);
    }
    const char* program = R"(
import sys, zlib
data = sys.stdin.buffer.read()
at = 0
def take():
    global at
    n = int.from_bytes(data[at:at + 4], 'big')
    at += 4
    s = data[at:at + n]
    at += n
    return s
count = 0
while at < len(data):
    plain, sync, full = take(), take(), take()
    d = zlib.decompressobj()
    out = d.decompress(sync)
    assert out == plain, "sync form differs"
    assert not d.eof, "sync form must leave the stream open"
    assert zlib.decompress(full) == plain, "complete form differs"
    count += 1
print("ok", count)
)";
    std::string output;
    ASSERT_EQ(run_python(program, records, output), 0) << output;
    EXPECT_EQ(output, "ok " + std::to_string(inputs.size()) + "\n");
}

// The fast compressor against the literal transcription, in one write and
// in pieces, over data that wraps the window several times.
TEST(deflate, follows_the_rules_byte_for_byte)
{
    struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"two letters", small_alphabet(40000, 2, 1)},
        {"four letters", small_alphabet(90000, 4, 2)},
        {"mixed", mixed_data(80000, 3)},
        {"runs", std::string(300, 'a') + small_alphabet(500, 3, 4) + std::string(70000, 'b') + "abcabcabc"},
        {"periodic", [] {
             std::string s;
             while (s.size() < 70000)
                 s += mixed_data(997, 8);
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t piece : {c.text.size(), size_t{1}, size_t{2}, size_t{3}, size_t{1000}, size_t{40000}}) {
            SCOPED_TRACE(piece);
            reference_deflate ref;
            auto fast = std::make_unique<deflate_stream>();
            for (size_t at = 0; at < c.text.size(); at += piece) {
                std::string part = c.text.substr(at, piece);
                ref.write(part);
                fast->write(reinterpret_cast<const uint8_t*>(part.data()), static_cast<int>(part.size()));
            }
            bool final = piece % 2 == 1;
            std::string expected = ref.finish(final);
            fast->finish(final);
            ASSERT_TRUE(to_std(fast->output()) == expected);
        }
    }
}
