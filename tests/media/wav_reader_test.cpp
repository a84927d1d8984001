#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "media/wav_format.h"
#include "media/wav_reader.h"
#include "media_tools.h"
#include "support/log_capture.h"
#include "support/missing_tool.h"

namespace {

void put32(str& s, int at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s.set_at(at + i, uint8_t(v >> (8 * i)));
}

uint32_t get32(const str& s, int at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | s.at(at + i);
    return v;
}

void write_bytes(const std::string& path, const str& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), bytes.length());
}

str chunk(const char* id, const str& body, uint32_t size_field)
{
    str c(id);
    str size;
    put32(size, 0, size_field);
    c.append(size);
    c.append(body);
    return c;
}

// "RIFF" size "WAVE" and the given chunks; the RIFF size counts them all.
str riff(const str& chunks)
{
    str f("RIFF");
    str size;
    put32(size, 0, uint32_t(chunks.length() + 4));
    f.append(size);
    f.append(str("WAVE"));
    f.append(chunks);
    return f;
}

str fmt_body(int tag, int channels, int rate, int bits)
{
    str b;
    b.append_char(char(tag & 0xFF));
    b.append_char(char(tag >> 8));
    b.append_char(char(channels));
    b.append_char(0);
    put32(b, 4, uint32_t(rate));
    put32(b, 8, uint32_t(rate * channels * bits / 8));
    b.append_char(char(channels * bits / 8));
    b.append_char(0);
    b.append_char(char(bits));
    b.append_char(0);
    return b;
}

str pattern(int n)
{
    str s;
    unsigned char* p = s.writable(n);
    for (int i = 0; i < n; i++)
        p[i] = uint8_t(i * 7 + (i >> 8));
    return s;
}

std::vector<int16_t> samples_of(const str& s)
{
    std::vector<int16_t> v(size_t(s.length() / 2));
    for (size_t i = 0; i < v.size(); i++)
        v[i] = int16_t(s.at(int(2 * i)) | s.at(int(2 * i + 1)) << 8);
    return v;
}

double correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t shift = 0)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i + shift < a.size() && i < b.size(); i++) {
        ab += double(a[i + shift]) * b[i];
        aa += double(a[i + shift]) * a[i + shift];
        bb += double(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// Every file a test makes lives in its own folder, which is the working
// directory while the test runs (the reader opens names relative to it).
struct wav_reader_fixture : ::testing::Test {
    std::string folder;
    char saved[4096] = {};

    void SetUp() override
    {
        // A folder of its own per run: other checkouts may run the same
        // test at the same time under the same temporary folder.
        std::string pattern = ::testing::TempDir() + "wav_reader_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        start_log_capture();
    }

    void TearDown() override
    {
        stop_log_capture();
        EXPECT_EQ(chdir(saved), 0);
        std::system(("rm -rf '" + folder + "'").c_str());
    }

    // The pieces of a whole delivery; checks the reader's promises on the way.
    std::vector<str> deliver(wav_reader& r)
    {
        std::vector<str> pieces;
        for (int guard = 0; guard < 100000; guard++) {
            str p = r.read();
            if (p.is_empty())
                break;
            pieces.push_back(p);
        }
        EXPECT_FALSE(r.is_open());
        return pieces;
    }

    static str joined(const std::vector<str>& pieces)
    {
        str all;
        for (const str& p : pieces)
            all.append(p);
        return all;
    }

    static std::vector<int> lengths(const std::vector<str>& pieces)
    {
        std::vector<int> v;
        for (const str& p : pieces)
            v.push_back(p.length());
        return v;
    }
};

}  // namespace

TEST_F(wav_reader_fixture, ulaw_is_expanded_in_pieces_of_4096_file_bytes)
{
    str data = pattern(10000);
    write_bytes("message.wav", make_wav_file(wav_codec::ulaw, data));
    wav_reader r;
    r.open(str("message.wav"));
    ASSERT_TRUE(r.is_open());
    EXPECT_EQ(r.total_length(), 20044);
    std::vector<str> pieces = deliver(r);
    EXPECT_EQ(lengths(pieces), (std::vector<int>{44 + 8192, 8192, 3616}));
    str all = joined(pieces);
    str header = all.left(44);
    EXPECT_EQ(header.substr(8, 32), wav_template(wav_codec::linear).substr(8, 32));
    EXPECT_EQ(get32(header, 4), 20000u + 36);
    EXPECT_EQ(get32(header, 40), 20000u);
    std::vector<int16_t> s = samples_of(all.substr_from(44));
    ASSERT_EQ(s.size(), 10000u);
    for (int i = 0; i < 10000; i++)
        ASSERT_EQ(s[size_t(i)], wav_ulaw_sample(data.at(i))) << i;
}

TEST_F(wav_reader_fixture, gsm_is_decoded_twelve_blocks_a_piece)
{
    std::vector<int16_t> tone(32000);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = int16_t(9000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    str samples(reinterpret_cast<const unsigned char*>(tone.data()), int(2 * tone.size()));
    str data = encode_gsm_wav49(samples);
    ASSERT_EQ(data.length(), 100 * 65);
    str file = make_wav_file(wav_codec::gsm, data);
    write_bytes("prompt.wav", file);
    wav_reader r;
    r.open(str("prompt.wav"));
    ASSERT_TRUE(r.is_open());
    EXPECT_EQ(r.total_length(), 64000 + 44);
    std::vector<str> pieces = deliver(r);
    ASSERT_EQ(pieces.size(), 9u);
    EXPECT_EQ(pieces[0].length(), 44 + 7680);
    for (size_t i = 1; i < 8; i++)
        EXPECT_EQ(pieces[i].length(), 7680);
    EXPECT_EQ(pieces[8].length(), 4 * 640);
    str all = joined(pieces);
    EXPECT_EQ(all.length(), 64044);
    // One state over the whole file, as the whole-file decoder does.
    EXPECT_EQ(all.substr_from(44), decode_wav_to_linear(file, 1 << 30).samples);
    EXPECT_GT(correlation(tone, samples_of(all.substr_from(44))), 0.9);
}

TEST_F(wav_reader_fixture, linear_files_are_delivered_unchanged)
{
    struct row {
        wav_codec code;
        int data_bytes;
        int delivered;   // data bytes after the header
    };
    for (const row& c : {row{wav_codec::linear, 20000, 20000}, row{wav_codec::linear_stereo, 20000, 20000},
                         row{wav_codec::linear, 8193, 8192}, row{wav_codec::linear_stereo, 8195, 8192},
                         row{wav_codec::linear, 0, 0}}) {
        str data = pattern(c.data_bytes);
        // The size field says the odd length; the file may carry a pad byte.
        str file = make_wav_file(c.code, data);
        write_bytes("linear.wav", file);
        wav_reader r;
        r.open(str("linear.wav"));
        ASSERT_TRUE(r.is_open()) << c.data_bytes;
        EXPECT_EQ(r.total_length(), c.delivered + 44) << c.data_bytes;
        str all = joined(deliver(r));
        ASSERT_EQ(all.length(), c.delivered + 44) << c.data_bytes;
        EXPECT_EQ(all.left(44).substr(8, 32), wav_template(c.code).substr(8, 32));
        EXPECT_EQ(get32(all, 4), uint32_t(c.delivered + 36));
        EXPECT_EQ(get32(all, 40), uint32_t(c.delivered));
        EXPECT_EQ(all.substr_from(44), data.left(c.delivered));
    }
}

TEST_F(wav_reader_fixture, undeliverable_files_leave_the_reader_closed)
{
    std::system("mkdir -p sub && printf 'RIFF' > short.wav && printf 'not a wav file at all' > text.wav");
    write_bytes("sub/ok.wav", make_wav_file(wav_codec::linear, pattern(100)));
    write_bytes("adpcm.wav", riff(chunk("fmt ", fmt_body(2, 1, 8000, 4), 16) + chunk("data", pattern(100), 100)));
    write_bytes("float.wav", riff(chunk("fmt ", fmt_body(3, 1, 8000, 32), 16) + chunk("data", pattern(100), 100)));
    write_bytes("nofmt.wav", riff(chunk("data", pattern(100), 100)));
    struct row {
        const char* name;
        const char* log;
    };
    const row rows[] = {
        {"missing.wav", "Media: Cannot open WAV file missing.wav"},
        {"short.wav", "Media: short.wav is not a WAV file"},
        {"text.wav", "Media: text.wav is not a WAV file"},
        {"sub", "Media: sub is not a regular file"},
        {"../outside.wav", "Media: WAV file name ../outside.wav refused"},
        {"sub/../../outside.wav", "Media: WAV file name sub/../../outside.wav refused"},
        {"/etc/passwd", "Media: WAV file name /etc/passwd refused"},
        {"adpcm.wav", "Media: WAV file adpcm.wav has format 0, which cannot be delivered"},
        {"float.wav", "Media: WAV file float.wav has format 3, which cannot be delivered"},
        {"nofmt.wav", "Media: WAV file nofmt.wav has format 0, which cannot be delivered"},
    };
    for (const row& c : rows) {
        clear_log();
        wav_reader r;
        r.open(str(c.name));
        EXPECT_FALSE(r.is_open()) << c.name;
        EXPECT_TRUE(r.read().is_empty()) << c.name;
        EXPECT_TRUE(log_has(c.log)) << c.name;
    }
    // "\" is read as "/".
    wav_reader r;
    r.open(str("sub\\ok.wav"));
    EXPECT_TRUE(r.is_open());
    EXPECT_EQ(r.name, "sub/ok.wav");
    EXPECT_EQ(r.total_length(), 144);
}

TEST_F(wav_reader_fixture, damaged_chunks_do_not_stop_or_mislead_the_walk)
{
    // A data chunk longer than the file: the announced length is what the
    // file holds, and exactly that is delivered.
    write_bytes("cut.wav", riff(chunk("fmt ", fmt_body(1, 1, 8000, 16), 16) + chunk("data", pattern(5000), 10000)));
    wav_reader r;
    r.open(str("cut.wav"));
    ASSERT_TRUE(r.is_open());
    EXPECT_EQ(r.total_length(), 5044);
    EXPECT_EQ(joined(deliver(r)).length(), 5044);
    EXPECT_TRUE(log_has("Media: WAV file cut.wav is cut short: 5000 of 10000 data bytes"));

    // A RIFF size far past the end of a small file, with an unknown chunk
    // before the format: the walk ends at the end of the file.
    str file = riff(chunk("LIST", pattern(10), 10) + chunk("fmt ", fmt_body(7, 1, 8000, 8), 16) +
                    chunk("data", pattern(300), 300));
    put32(file, 4, 0xFFFFFFFF);
    write_bytes("huge_riff.wav", file);
    r.open(str("huge_riff.wav"));
    ASSERT_TRUE(r.is_open());
    EXPECT_EQ(r.total_length(), 644);
    EXPECT_EQ(joined(deliver(r)).length(), 644);

    // A chunk of size 0xFFFFFFFF ends the walk (it cannot wrap back).
    file = riff(chunk("fmt ", fmt_body(1, 1, 8000, 16), 16) + chunk("data", pattern(40), 40) +
                chunk("junk", str(), 0xFFFFFFF8) + chunk("data", pattern(10), 10));
    put32(file, 4, 0xFFFFFFFF);
    write_bytes("wrap.wav", file);
    r.open(str("wrap.wav"));
    ASSERT_TRUE(r.is_open());
    EXPECT_EQ(r.total_length(), 84);

    // A chunk header cut short inside the RIFF size is logged.
    file = riff(chunk("fmt ", fmt_body(1, 1, 8000, 16), 16) + chunk("data", pattern(40), 40) + str("dat"));
    write_bytes("torn.wav", file);
    clear_log();
    r.open(str("torn.wav"));
    EXPECT_TRUE(r.is_open());
    EXPECT_TRUE(log_has("Media: WAV file torn.wav: chunk header at ", true));
    r.close();

    // A "fmt " chunk of two bytes does not set the format.
    write_bytes("tiny_fmt.wav", riff(chunk("fmt ", str(char(1), 2), 2) + chunk("data", pattern(10), 10)));
    r.open(str("tiny_fmt.wav"));
    EXPECT_FALSE(r.is_open());
}

// A chunk of odd size is followed by a pad byte: a recording whose GSM data
// ends on an odd byte count, and a "LIST" chunk of odd size before the
// format (as other writers make them).
TEST_F(wav_reader_fixture, pad_bytes_after_odd_chunks_are_skipped)
{
    std::vector<int16_t> tone(3 * 320);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = int16_t(9000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    const str gsm = encode_gsm_wav49(str(reinterpret_cast<const unsigned char*>(tone.data()), int(2 * tone.size())));
    ASSERT_EQ(gsm.length(), 3 * 65);
    str file = make_wav_file(wav_codec::gsm, gsm);
    ASSERT_EQ(file.length() % 2, 0) << "the pad byte after the odd data chunk";
    write_bytes("odd_gsm.wav", file);
    clear_log();
    wav_reader r;
    r.open(str("odd_gsm.wav"));
    ASSERT_TRUE(r.is_open());
    EXPECT_EQ(r.total_length(), 44 + 2 * int(tone.size()));
    EXPECT_EQ(joined(deliver(r)).length(), 44 + 2 * int(tone.size()));
    EXPECT_FALSE(log_has("Media: WAV file odd_gsm.wav: chunk header at", true));
    EXPECT_FALSE(log_has("Media: WAV file odd_gsm.wav is cut short", true));

    str list = chunk("LIST", pattern(11), 11);
    list.append_char(0);
    write_bytes("odd_list.wav", riff(list + chunk("fmt ", fmt_body(1, 1, 8000, 16), 16) + chunk("data", pattern(40), 40)));
    clear_log();
    r.open(str("odd_list.wav"));
    ASSERT_TRUE(r.is_open());
    EXPECT_EQ(r.total_length(), 84);
    const str all = joined(deliver(r));
    EXPECT_EQ(all.substr_from(44), pattern(40));
    EXPECT_FALSE(log_has("Media: WAV file odd_list.wav: chunk header at", true));
    EXPECT_EQ(parse_wav(read_file(str("odd_list.wav"), true)).data, pattern(40));
}

TEST_F(wav_reader_fixture, a_file_that_shrinks_while_read_ends_with_a_log_line)
{
    for (wav_codec code : {wav_codec::linear, wav_codec::ulaw, wav_codec::gsm}) {
        str data = code == wav_codec::gsm ? encode_gsm_wav49(str(char(0), 64000)) : pattern(30000);
        write_bytes("growing.wav", make_wav_file(code, data));
        wav_reader r;
        r.open(str("growing.wav"));
        ASSERT_TRUE(r.is_open());
        int64_t announced = r.total_length();
        str first = r.read();
        EXPECT_GT(first.length(), 44);
        ASSERT_EQ(truncate("growing.wav", 2000), 0);
        clear_log();
        str rest = joined(deliver(r));
        EXPECT_LT(first.length() + rest.length(), announced);
        EXPECT_TRUE(log_has("Media: WAV file growing.wav ended early with ", true)) << int(code);
    }
}

TEST_F(wav_reader_fixture, reopening_and_closing_reset_every_field)
{
    write_bytes("a.wav", make_wav_file(wav_codec::gsm, encode_gsm_wav49(str(char(0), 6400))));
    write_bytes("b.wav", make_wav_file(wav_codec::ulaw, pattern(10)));
    wav_reader r;
    r.open(str("a.wav"));
    ASSERT_TRUE(r.is_open());
    EXPECT_NE(r.gsm, nullptr);
    r.open(str("b.wav"));
    ASSERT_TRUE(r.is_open());
    EXPECT_EQ(r.gsm, nullptr);
    EXPECT_EQ(r.codec, 7);
    EXPECT_EQ(r.total_length(), 64);
    r.close();
    EXPECT_FALSE(r.is_open());
    EXPECT_EQ(r.total_length(), 44);
    EXPECT_TRUE(r.name.is_empty());
    EXPECT_TRUE(r.header.is_empty());
    EXPECT_TRUE(r.read().is_empty());
}

// Files made by sox: the reader looks only at the format tag and the channel
// count, so a 16 kHz or 44.1 kHz file goes out with its samples unchanged
// under the 8000 Hz header of its layout.
TEST_F(wav_reader_fixture, sox_files)
{
    if (!have_tool("sox"))
        SKIP_FOR_MISSING_TOOL() << "sox is not installed (make setup)";
    struct row {
        const char* name;
        const char* options;   // sox output options
        wav_codec header;
        int channels;
        int rate;
    };
    const row rows[] = {
        {"rate16k.wav", "-r 16000 -c 1 -b 16 -e signed-integer", wav_codec::linear, 1, 16000},
        {"rate44k.wav", "-r 44100 -c 1 -b 16 -e signed-integer", wav_codec::linear, 1, 44100},
        {"stereo44k.wav", "-r 44100 -c 2 -b 16 -e signed-integer", wav_codec::linear_stereo, 2, 44100},
        {"stereo8k.wav", "-r 8000 -c 2 -b 16 -e signed-integer", wav_codec::linear_stereo, 2, 8000},
        {"ulaw.wav", "-r 8000 -c 1 -e u-law", wav_codec::linear, 1, 8000},
        {"gsm.wav", "-r 8000 -c 1 -e gsm-full-rate", wav_codec::linear, 1, 8000},
    };
    for (const row& c : rows) {
        int status = 0;
        run_command(std::string("sox -n ") + c.options + " " + c.name + " synth 1.3 sine 440 vol 0.5 2>&1", status);
        ASSERT_EQ(status, 0) << c.name;
        str file = read_file(str(c.name), true);
        parsed_wav parsed = parse_wav(file);
        wav_reader r;
        r.open(str(c.name));
        ASSERT_TRUE(r.is_open()) << c.name;
        int64_t announced = r.total_length();
        std::vector<str> pieces = deliver(r);
        for (size_t i = 0; i < pieces.size(); i++)
            EXPECT_LE(pieces[i].length(), 8192 + (i == 0 ? 44 : 0)) << c.name;
        str all = joined(pieces);
        EXPECT_EQ(all.length(), announced) << c.name;
        EXPECT_EQ(all.left(44).substr(8, 32), wav_template(c.header).substr(8, 32)) << c.name;
        str body = all.substr_from(44);
        EXPECT_EQ(get32(all, 40), uint32_t(body.length())) << c.name;
        EXPECT_EQ(get32(all, 4), uint32_t(body.length() + 36)) << c.name;

        // What the file sounds like, by sox itself, at its own rate.
        std::string raw = std::string(c.name) + ".raw";
        run_command(std::string("sox ") + c.name + " -t raw -e signed-integer -b 16 -c 1 " + raw + " remix 1 2>&1",
                    status);
        ASSERT_EQ(status, 0) << c.name;
        std::vector<int16_t> reference = read_raw(raw);
        std::vector<int16_t> got = samples_of(body);
        if (c.channels == 2) {
            std::vector<int16_t> left;
            for (size_t i = 0; i < got.size(); i += 2)
                left.push_back(got[i]);
            got = left;
        }
        if (std::string(c.name) == "gsm.wav") {
            EXPECT_EQ(body.length(), parsed.data.length() / 65 * 640) << c.name;
            // GSM is lossy: the same tone, not the same samples.
            EXPECT_GT(correlation(reference, got), 0.9) << c.name;
        } else if (std::string(c.name) == "ulaw.wav") {
            EXPECT_EQ(body.length(), 2 * parsed.data.length());
            // The file-reading mu-law table has the opposite sign of G.711.
            EXPECT_LT(correlation(reference, got), -0.999) << c.name;
        } else {
            EXPECT_EQ(body.length(), parsed.data.length() / (2 * c.channels) * (2 * c.channels)) << c.name;
            EXPECT_EQ(body, parsed.data.left(body.length())) << c.name;
            ASSERT_EQ(got.size(), reference.size()) << c.name;
            EXPECT_EQ(got, reference) << c.name;
        }
    }
}
