// The start of the real program over a damaged or incomplete "pbx.xml":
// a file cut short or without its key while tables exist stops the start
// (and is left as it was) unless "--ignore-corrupt" is given; an operator's
// first file without a key and without tables is completed.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "system/registry.h"
#include "system/settings_file.h"
#include "system_fixture.h"

namespace {

using settings_start_test = system_test;

void make_tables()
{
    mkdir("extensions", 0700);
    write_whole("extensions/index.txt", "2");
}

// A complete file of this installation, cut inside an element.
std::string cut_file()
{
    registry_load();
    const std::string whole = read_whole("pbx.xml");
    const size_t at = whole.find("<log_length>");
    return whole.substr(0, at + 15);
}

}  // namespace

TEST_F(settings_start_test, a_damaged_or_keyless_file_stops_the_start_and_stays)
{
    const std::string keyless = "<pbx-config><log_length>50</log_length></pbx-config>";
    struct start_case {
        const char* name;
        bool tables;
        bool cut;
        const char* message;
    } cases[] = {
        {"cut, with tables", true, true,
         "Settings file pbx.xml is unreadable while tables exist; the key of their encrypted values is in it. "
         "Restore the file, or run PBX with option --ignore-corrupt to proceed anyway\n"},
        {"cut, no tables", false, true,
         "Settings file pbx.xml is unreadable (not one complete pbx-config document). Repair or remove it, or run "
         "PBX with option --ignore-corrupt to proceed anyway\n"},
        {"keyless, with tables", true, false,
         "Settings file pbx.xml is without its key (random) while tables exist; the key of their encrypted values "
         "is in it. Restore the file, or run PBX with option --ignore-corrupt to proceed anyway\n"},
    };
    for (const start_case& c : cases) {
        run_command("rm -rf extensions pbx.xml");
        const std::string text = c.cut ? cut_file() : keyless;
        write_whole("pbx.xml", text);
        if (c.tables)
            make_tables();
        EXPECT_EQ(run_program({"--no-daemon", "--dir", "."}, 60000), 1) << c.name << ": " << read_whole("output.txt");
        EXPECT_NE(read_whole("output.txt").find(c.message), std::string::npos) << c.name << ": "
                                                                               << read_whole("output.txt");
        EXPECT_EQ(read_whole("pbx.xml"), text) << c.name;
    }
}

TEST_F(settings_start_test, a_first_file_without_key_or_tables_is_completed)
{
    write_whole("pbx.xml", "<pbx-config><log_length>50</log_length></pbx-config>");
    EXPECT_EQ(run_program({"--no-daemon", "--dir", "."}, 60000, "Starting threads"), -1) << read_whole("output.txt");
    EXPECT_EQ(probe_settings_file(), settings_file_usable);
    const std::string file = read_whole("pbx.xml");
    EXPECT_NE(file.find("<log_length>50</log_length>"), std::string::npos);
    // The key and every other setting were written, and the certificates
    // and keys the installation made for itself.
    EXPECT_NE(file.find("<random>"), std::string::npos) << file;
    const std::string count = run_command("xmllint --xpath 'count(/pbx-config/*)' pbx.xml");
    EXPECT_EQ(count.substr(0, count.find_last_not_of("\r\n ") + 1), "426") << file;
}

TEST_F(settings_start_test, ignore_corrupt_starts_and_keeps_the_damaged_file)
{
    const std::string text = cut_file();
    write_whole("pbx.xml", text);
    make_tables();
    EXPECT_EQ(run_program({"--no-daemon", "--dir", ".", "--ignore-corrupt"}, 60000, "Starting threads"), -1)
        << read_whole("output.txt");
    const std::string copy = run_command("ls pbx.xml.damaged-* 2>/dev/null");
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(read_whole(copy.substr(0, copy.find('\n'))), text);
}
