// The in-memory tar writer and readers: header layout, padding, limits,
// round trips through GNU tar in both directions, and archives that must be
// refused.
#include <list>
#include <map>
#include <string>

#include "core/log.h"
#include "system/system_fixture.h"
#include "system/tar_reader.h"
#include "system/tar_writer.h"

namespace {

class tar_archive_test : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        // The log folds a line that repeats the one before into a count; a
        // line of our own keeps an earlier test's last line from hiding ours.
        PBX_LOG(fac_general, 0, "tar archive test starts");
    }
};

str finished(tar_writer& tar)
{
    std::list<str> pieces;
    tar_finish(tar, pieces);
    return tar_join(pieces);
}

uint32_t header_sum_with_blank_checksum(const str& block)
{
    uint32_t sum = 0;
    for (int i = 0; i < 512; i++)
        sum += (i >= 148 && i < 156) ? ' ' : block.at(i);
    return sum;
}

TEST_F(tar_archive_test, header_fields_and_padding)
{
    struct length_case {
        int length;
        int data_blocks;
    } cases[] = {{0, 0}, {1, 1}, {511, 1}, {512, 1}, {513, 2}, {1024, 2}};
    for (const length_case& c : cases) {
        tar_writer tar;
        ASSERT_TRUE(tar_add_file(tar, str("dir/file.txt"), str('x', c.length)));
        const str archive = finished(tar);
        ASSERT_EQ(archive.length(), 512 + c.data_blocks * 512 + 1024) << c.length;
        EXPECT_EQ(to_std(archive.left(12)), "dir/file.txt");
        EXPECT_EQ(archive.at(12), 0);
        EXPECT_EQ(to_std(archive.substr(100, 8)), std::string("0100644\0", 8));
        EXPECT_EQ(to_std(archive.substr(108, 8)), std::string("0000764\0", 8));
        EXPECT_EQ(to_std(archive.substr(116, 8)), std::string("0000144\0", 8));
        EXPECT_EQ(tar_parse_octal(archive.substr(124, 11)), c.length);
        EXPECT_EQ(tar_parse_octal(archive.substr(136, 11)), tar.mtime);
        EXPECT_EQ(archive.at(154), 0);
        EXPECT_EQ(archive.at(155), ' ');
        EXPECT_EQ(archive.at(156), '0');
        EXPECT_EQ(uint32_t(tar_parse_octal(archive.substr(148, 6))), header_sum_with_blank_checksum(archive));
        EXPECT_EQ(archive.substr(257, 6), str('\0', 6)) << "no POSIX magic";
        if (c.length % 512 != 0) {
            EXPECT_EQ(archive.substr(512 + c.length, 512 - c.length % 512), str('\0', 512 - c.length % 512));
        }
        EXPECT_EQ(archive.right(1024), str('\0', 1024));
    }
}

TEST_F(tar_archive_test, octal_fields_keep_their_low_digits)
{
    EXPECT_EQ(to_std(tar_octal_field(1000, 11)), "00000001750");
    EXPECT_EQ(to_std(tar_octal_field(500, 7)), "0000764");
    EXPECT_EQ(to_std(tar_octal_field(077777, 3)), "777");
    struct parse_case {
        const char* text;
        int32_t value;
    } cases[] = {{"00000001750", 1000}, {" 0000001750", 1000}, {"00000001850", -1}, {"0000000175a", -1},
                 {"77777777777", -1},   {"17777777777", INT32_MAX}, {"", 0}};
    for (const parse_case& c : cases)
        EXPECT_EQ(tar_parse_octal(str(c.text)), c.value) << c.text;
}

TEST_F(tar_archive_test, limit_skips_members_and_drops_an_archive_near_it)
{
    tar_writer tar;
    tar.set_limit(2048);
    EXPECT_TRUE(tar_add_file(tar, str("a"), str('a', 1000)));
    EXPECT_FALSE(tar_add_file(tar, str("b"), str('b', 600)));
    EXPECT_TRUE(log_contains("tar: Cannot add file because it would exceed the total size"));
    EXPECT_EQ(tar.size, 1536u);
    std::list<str> out{str("old")};
    tar_finish(tar, out);
    EXPECT_TRUE(out.empty());

    tar_writer roomy;
    roomy.set_limit(4096);
    EXPECT_TRUE(tar_add_file(roomy, str("a"), str('a', 1000)));
    EXPECT_EQ(finished(roomy).length(), 1536 + 1024);
}

TEST_F(tar_archive_test, names_the_readers_would_refuse_are_not_written)
{
    tar_writer tar;
    for (const char* name : {"", "with blank", "tab\tname"})
        EXPECT_FALSE(tar_add_file(tar, str(name), str("x"))) << name;
    EXPECT_FALSE(tar_add_file(tar, str('n', 99), str("x")));
    EXPECT_TRUE(tar_add_file(tar, str('n', 98), str("x")));
    EXPECT_FALSE(tar_add_file(tar, str("caf\xc3\xa9"), str("x")));
    EXPECT_EQ(tar.size, 1024u);
}

TEST_F(tar_archive_test, trees_and_missing_folders)
{
    run_command("mkdir -p tree/sub src");
    write_whole("tree/a.txt", "alpha");
    write_whole("tree/sub/b.txt", "beta");
    write_whole("tree/empty.txt", "");
    tar_writer tar;
    tar_add_tree(tar, str("tree"));
    tar_add_tree(tar, str("missing"));
    std::map<str, str> files;
    const str archive = finished(tar);
    ASSERT_FALSE(tar_read_files(archive, files)) << "stops at the first folder";
    EXPECT_TRUE(log_contains("Configuration: Cannot read tar file tree/"));

    write_whole("archive.tar", to_std(archive));
    const std::string listing = run_command("tar -tf archive.tar 2>&1 | sort");
    EXPECT_EQ(listing, "missing/\ntree/\ntree/a.txt\ntree/sub/\ntree/sub/b.txt\n");
    EXPECT_EQ(run_command("tar -xOf archive.tar tree/sub/b.txt 2>&1"), "beta");
}

TEST_F(tar_archive_test, gnu_tar_reads_what_we_write)
{
    tar_writer tar;
    std::map<std::string, std::string> members = {
        {"one.xml", "<x/>"}, {"2", std::string(513, 'q')}, {"deep/er/three.wav", std::string(512, 'w')}};
    for (const auto& [name, data] : members)
        ASSERT_TRUE(tar_add_file(tar, str(name.c_str()), str(data.data(), int(data.size()))));
    write_whole("out.tar", to_std(finished(tar)));
    EXPECT_EQ(run_command("tar -tvf out.tar >/dev/null 2>err.txt; echo $?"), "0\n") << read_whole("err.txt");
    ASSERT_EQ(run_command("mkdir x && cd x && tar -xf ../out.tar 2>&1; echo $?"), "0\n");
    for (const auto& [name, data] : members)
        EXPECT_EQ(read_whole("x/" + name), data) << name;
}

TEST_F(tar_archive_test, we_read_what_gnu_tar_writes)
{
    run_command("mkdir -p src");
    write_whole("src/a.txt", "first");
    write_whole("src/b.bin", std::string(1500, 'b'));
    write_whole("src/zero", "");
    ASSERT_EQ(run_command("cd src && tar --format=ustar -cf ../in.tar a.txt b.bin zero; echo $?"), "0\n");
    std::map<str, str> files;
    const std::string archive = read_whole("in.tar");
    ASSERT_TRUE(tar_read_files(str(archive.data(), int(archive.size())), files));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(to_std(files[str("a.txt")]), "first");
    EXPECT_EQ(to_std(files[str("b.bin")]), std::string(1500, 'b'));
    EXPECT_TRUE(files[str("zero")].is_empty());
}

// Archives that must stop the reader, and what it keeps of them.
TEST_F(tar_archive_test, bad_archives_are_refused)
{
    tar_writer tar;
    tar_add_file(tar, str("kept"), str("k"));
    tar_add_file(tar, str("big"), str('b', 1000));
    const str good = finished(tar);
    auto with_byte = [&](int offset, unsigned char b) { return good.left(offset) + str(b, 1) + good.substr_from(offset + 1); };
    // The same with the checksum of the changed header made right again,
    // so that the check behind it is reached.
    auto with_byte_summed = [&](int offset, unsigned char b) {
        str changed = with_byte(offset, b);
        const int header = offset - offset % 512;
        unsigned char block[512];
        for (int i = 0; i < 512; i++)
            block[i] = changed.at(header + i);
        for (int i = 148; i < 156; i++)
            block[i] = ' ';
        tar_put(block, 148, tar_header_checksum(block));
        return changed.left(header) + str(block, 512) + changed.substr_from(header + 512);
    };
    struct bad_case {
        const char* what;
        str archive;
        const char* line;
        size_t kept;
    } cases[] = {
        {"trailing part block", good + str('\0', 100), "Configuration: This is not a tar file", 2},
        {"garbage block", str('z', 512), "Configuration: This is not a tar file", 0},
        {"size digit 8", with_byte_summed(1024 + 130, '8'), "Configuration: This is not a tar file", 1},
        {"size past the end", good.left(1024 + 512 + 100), "Configuration: This is not a tar file", 1},
        {"blank in name", with_byte(1024 + 1, ' '), "Configuration: This is not a tar file", 1},
        {"symbolic link", with_byte_summed(1024 + 156, '2'), "Configuration: Cannot read tar file big", 1},
        // A header changed in transit: its checksum no longer matches.
        {"changed size digit", with_byte(1024 + 133, '7'), "Configuration: Header checksum of big does not match", 1},
        {"changed name", with_byte(1024 + 2, 'x'), "Configuration: Header checksum of bix does not match", 1},
        {"checksum field not octal", with_byte(1024 + 149, '9'), "Configuration: Header checksum of big does not match",
         1},
        {"checksum field empty", with_byte(1024 + 148, 0), "Configuration: Header checksum of big does not match", 1},
        {"short text", str("not a tar"), "Configuration: This is not a tar file", 0},
    };
    for (const bad_case& c : cases) {
        std::map<str, str> files;
        EXPECT_FALSE(tar_read_files(c.archive, files)) << c.what;
        EXPECT_EQ(files.size(), c.kept) << c.what;
        EXPECT_TRUE(log_contains(c.line)) << c.what;
    }
    std::map<str, str> files;
    EXPECT_TRUE(tar_read_files(good + str('\0', 512 * 5), files)) << "whole zero blocks are passed over";
    EXPECT_TRUE(tar_read_files(str(), files));
}

// The checksum as GNU tar and old writers put it: digits after blanks, a
// blank or a zero byte after them, the sum of signed bytes.
TEST_F(tar_archive_test, checksum_forms_that_are_accepted)
{
    tar_writer tar;
    tar_add_file(tar, str("caf\x7f"), str("x"));
    const str good = finished(tar).left(512);
    ASSERT_TRUE(tar_checksum_matches(good));
    unsigned char block[512];
    for (int i = 0; i < 512; i++)
        block[i] = good.at(i);
    uint32_t sum = 0;
    for (int i = 0; i < 512; i++)
        sum += (i >= 148 && i < 156) ? ' ' : block[i];
    struct form_case {
        std::string field;  // eight bytes
        bool matches;
    } cases[] = {
        {to_std(tar_octal_field(sum, 6)) + std::string("\0 ", 2), true},
        {to_std(tar_octal_field(sum, 7)) + std::string("\0", 1), true},
        {"  " + to_std(tar_octal_field(sum, 5)) + " ", true},
        {to_std(tar_octal_field(sum + 1, 6)) + std::string("\0 ", 2), false},
        {"        ", false},
        {to_std(tar_octal_field(sum, 6)) + "x ", false},
    };
    for (const form_case& c : cases) {
        for (int i = 0; i < 8; i++)
            block[148 + i] = static_cast<unsigned char>(c.field[size_t(i)]);
        EXPECT_EQ(tar_checksum_matches(str(block, 512)), c.matches) << c.field;
    }
    // A byte above 0x7F sums differently as a signed byte; both sums pass.
    block[200] = 0xE9;
    int32_t signed_sum = 0;
    for (int i = 0; i < 512; i++)
        signed_sum += (i >= 148 && i < 156) ? ' ' : static_cast<signed char>(block[i]);
    const std::string field = to_std(tar_octal_field(uint32_t(signed_sum), 6)) + std::string("\0 ", 2);
    for (int i = 0; i < 8; i++)
        block[148 + i] = static_cast<unsigned char>(field[size_t(i)]);
    EXPECT_TRUE(tar_checksum_matches(str(block, 512)));
    EXPECT_FALSE(tar_checksum_matches(str(block, 511)));
}

TEST_F(tar_archive_test, entry_names)
{
    str block('\0', 512);
    EXPECT_TRUE(tar_entry_name(block).is_empty());
    EXPECT_EQ(to_std(tar_entry_name(str("abc") + str('\0', 509))), "abc");
    EXPECT_TRUE(tar_entry_name(str('a', 99) + str('\0', 413)).is_empty());
    EXPECT_EQ(tar_entry_name(str('a', 98) + str('\0', 414)).length(), 98);
    EXPECT_TRUE(tar_entry_name(str("abc")).is_empty()) << "a short block";
}

} // namespace
