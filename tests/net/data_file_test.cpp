#include "net/data_file.h"

#include <gtest/gtest.h>

#include "net_peer_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/file.h"
#include "core/random.h"
#include "crypto/hash.h"
#include "net/deflate.h"
#include "net_log_fixture.h"

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

str scramble(const std::string& magic, const std::string& body)
{
    str file(magic.c_str());
    for (size_t i = 0; i < body.size(); i++)
        file.append_char(static_cast<char>(static_cast<unsigned char>(body[i]) ^ data_file_key_byte(4 + int64_t(i))));
    return file;
}

std::string entry(const std::string& name, const std::string& content)
{
    std::string e;
    e += static_cast<char>(name.size());
    e += name;
    e += static_cast<char>(content.size() >> 16);
    e += static_cast<char>(content.size() >> 8);
    e += static_cast<char>(content.size());
    return e + content;
}

// A complete zlib stream of the bytes, from the system's compressor and a
// trailer computed here.
std::string zlib_of(const std::string& plain)
{
    str packed = deflate_complete(str(plain.data(), static_cast<int>(plain.size())));
    uint32_t a = 1, b = 0;
    for (unsigned char c : plain) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = (b << 16) | a;
    std::string out = s(packed);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(adler >> shift);
    return out;
}

std::string key_hex()
{
    std::string key;
    for (int i = 0; i < data_file_key_length; i++)
        key += static_cast<char>(data_file_key_byte(i));
    return s(hex_encode(str(key.data(), static_cast<int>(key.size())), false));
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int rc = pclose(p);
    if (rc != 0)
        out += "\nexit " + std::to_string(rc);
    return out;
}

std::string tool_path()
{
    std::string pbx = PBX_BINARY;
    return pbx.substr(0, pbx.rfind('/') + 1) + "make_datafile";
}

class data_file_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        data_dictionary.clear();
        web_version_tag.clear();
        start_test_log();
    }
    void TearDown() override
    {
        stop_test_log();
        data_dictionary.clear();
        web_version_tag.clear();
        set_data_file_path("meltrix.dat");
    }

    std::string load_and_show(const str& file)
    {
        ::testing::internal::CaptureStdout();
        load_data_text(file, true);
        return ::testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST_F(data_file_test, plain_and_compressed_give_the_same_entries)
{
    const std::string list = entry("a", "x") + entry("b", "");
    const std::string plain_lines = load_and_show(scramble("KZRT", list));
    ASSERT_EQ(data_dictionary.size(), 2u);
    EXPECT_EQ(s(data_dictionary[str("a")]), "x");
    EXPECT_TRUE(data_dictionary[str("b")].is_empty());
    // File offsets for the plain form.
    EXPECT_EQ(plain_lines, "4: a (1)\n10: b (0)\n");

    data_dictionary.clear();
    const std::string compressed_lines = load_and_show(scramble("KZR2", zlib_of(list)));
    ASSERT_EQ(data_dictionary.size(), 2u);
    EXPECT_EQ(s(data_dictionary[str("a")]), "x");
    EXPECT_TRUE(data_dictionary[str("b")].is_empty());
    // Offsets in the decoded data for the compressed form.
    EXPECT_EQ(compressed_lines, "0: a (1)\n6: b (0)\n");
}

TEST_F(data_file_test, version_tag_is_the_md5_prefix)
{
    const str file = scramble("KZRT", entry("name", "content"));
    load_data_text(file, false);
    const std::string md5 = s(md5_hex(file));
    std::string expected;
    for (int i = 0; i < 8; i++)
        expected += static_cast<char>(std::toupper(static_cast<unsigned char>(md5[static_cast<size_t>(i)])));
    EXPECT_EQ(s(web_version_tag), expected);
    ASSERT_EQ(web_version_tag.length(), 8);
}

TEST_F(data_file_test, second_load_adds_and_replaces)
{
    load_data_text(scramble("KZRT", entry("keep", "1") + entry("both", "old")), false);
    load_data_text(scramble("KZR2", zlib_of(entry("both", "new") + entry("", "empty name"))), false);
    EXPECT_EQ(data_dictionary.size(), 3u);
    EXPECT_EQ(s(data_dictionary[str("keep")]), "1");
    EXPECT_EQ(s(data_dictionary[str("both")]), "new");
    EXPECT_EQ(s(data_dictionary[str("")]), "empty name");
}

TEST_F(data_file_test, unknown_magic_and_missing_file_change_nothing)
{
    load_data_text(scramble("KZRT", entry("a", "x")), false);
    const str tag = web_version_tag;
    for (const char* bad : {"", "KZR", "KZRX", "kzrt....", "\x00\x00\x00\x00"}) {
        start_test_log();
        EXPECT_EQ(load_data_text(str(bad), false), 0);
        EXPECT_TRUE(test_log_contains("Could not read dictionary")) << bad;
    }
    set_data_file_path(str((scratch_path("no-such-meltrix.dat")).c_str()));
    EXPECT_EQ(load_data_file(false), 0);
    EXPECT_EQ(data_dictionary.size(), 1u);
    EXPECT_EQ(s(web_version_tag), s(tag));
}

TEST_F(data_file_test, overrunning_entries_are_refused)
{
    struct overrun_case {
        const char* what;
        std::string list;
        size_t kept;
    };
    std::string long_length = entry("ok", "1") + entry("big", "abc");
    long_length[long_length.size() - 4] = 0x10; // declares 0x100003 bytes
    std::string long_name = entry("ok", "1");
    long_name += static_cast<char>(200);
    long_name += "short";
    const std::vector<overrun_case> cases = {
        {"content length", long_length, 1},
        {"name length", long_name, 1},
        {"cut length field", entry("ok", "1") + std::string("\x01z\x00", 3), 1},
    };
    for (const overrun_case& c : cases) {
        for (const bool compressed : {false, true}) {
            data_dictionary.clear();
            start_test_log();
            const str file = compressed ? scramble("KZR2", zlib_of(c.list)) : scramble("KZRT", c.list);
            EXPECT_EQ(load_data_text(file, false), static_cast<int>(c.kept)) << c.what;
            EXPECT_EQ(data_dictionary.size(), c.kept) << c.what;
            EXPECT_TRUE(test_log_contains("runs past the end of the data")) << c.what << compressed;
        }
    }
}

TEST_F(data_file_test, broken_stream_keeps_what_decoded)
{
    const std::string list = entry("first", std::string(2000, 'f')) + entry("second", std::string(5000, 's'));
    std::string stream = zlib_of(list);
    // Cut the stream well inside the second entry.
    stream.resize(stream.size() * 3 / 4);
    load_data_text(scramble("KZR2", stream), false);
    EXPECT_EQ(data_dictionary.count(str("first")), 1u);
    EXPECT_EQ(data_dictionary.count(str("second")), 0u);
    EXPECT_TRUE(test_log_contains("runs past the end of the data"));
}

TEST_F(data_file_test, large_entries_across_many_slices)
{
    std::map<str, str> entries;
    for (int i = 0; i < 40; i++) {
        const int length = i % 7 == 0 ? 70000 : i * 37;
        str content;
        unsigned char* w = content.writable(length);
        random_fill(w, static_cast<size_t>(length));
        entries[str(("file" + std::to_string(i)).c_str())] = content;
    }
    entries[str(std::string(255, 'n').c_str())] = str("longest name");
    for (const bool compress : {true, false}) {
        data_dictionary.clear();
        str file;
        ASSERT_TRUE(build_data_file(entries, compress, file));
        EXPECT_EQ(load_data_text(file, false), static_cast<int>(entries.size()));
        ASSERT_EQ(data_dictionary.size(), entries.size());
        for (const auto& [name, content] : entries)
            EXPECT_TRUE(data_dictionary[name] == content) << s(name);
    }
    entries[str(std::string(256, 'n').c_str())] = str("too long a name");
    str file("unchanged");
    EXPECT_FALSE(build_data_file(entries, true, file));
    EXPECT_EQ(s(file), "unchanged");
}

TEST_F(data_file_test, descramble_helpers)
{
    const str file = scramble("KZRT", "hello");
    EXPECT_EQ(descramble_byte(file, 4), 'h');
    EXPECT_EQ(descramble_byte(file, 100), 0);
    EXPECT_EQ(descramble_byte(file, -1), 0);
    EXPECT_EQ(s(descramble_bytes(file, 5, 3)), "ell");
    EXPECT_EQ(s(descramble_bytes(file, 7, 100)), "lo");
    EXPECT_EQ(s(descramble_bytes(file, 9, 1)), "");
}

// The build tool writes a file that an independent reader (python3's zlib)
// decodes completely, and that the loader lists in the "%d: %s (%d)" form.
TEST_F(data_file_test, build_tool_output_loads_and_lists)
{
    const std::string folder = std::string(PBX_TEST_DATA) + "/datafile";
    for (const bool plain : {false, true}) {
        const std::string out = scratch_path(plain ? "tool_plain.dat" : "tool_meltrix.dat");
        const std::string made = run(tool_path() + " " + folder + " " + out + (plain ? " --plain" : "") + " 2>&1");
        ASSERT_NE(made.find("4 entries"), std::string::npos) << made;

        const std::string checked =
            run(std::string(python3_program) + " " + std::string(PBX_TEST_DATA) + "/datafile_check.py " + out + " " + key_hex() + " 2>&1");
        const std::string expected_names[] = {"email/empty.txt 0", "helplinks.txt 45", "pbxwebai/cdr.htm 30",
                                              "pbxwebai/sub/deep.js 12"};
        for (const std::string& n : expected_names)
            EXPECT_NE(checked.find(n), std::string::npos) << checked;

        set_data_file_path(str(out.c_str()));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(load_data_file(true), 4);
        const std::string listing = ::testing::internal::GetCapturedStdout();
        std::istringstream lines(listing);
        std::string line;
        std::vector<std::string> names;
        while (std::getline(lines, line)) {
            int offset = -1, length = -1;
            char name[300] = {};
            ASSERT_EQ(std::sscanf(line.c_str(), "%d: %299s (%d)", &offset, name, &length), 3) << line;
            EXPECT_EQ(line, std::to_string(offset) + ": " + name + " (" + std::to_string(length) + ")");
            names.push_back(name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"email/empty.txt", "helplinks.txt", "pbxwebai/cdr.htm",
                                                   "pbxwebai/sub/deep.js"}));
        EXPECT_EQ(s(data_dictionary[str("pbxwebai/cdr.htm")]), "<html><body>CDR</body></html>\n");
        EXPECT_EQ(web_version_tag.length(), 8);
        std::remove(out.c_str());
    }
    EXPECT_NE(run(tool_path() + " /nonexistent/folder " + scratch_path("x.dat") + " 2>&1").find("exit"),
              std::string::npos);
}
