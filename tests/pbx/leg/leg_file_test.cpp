// The leg record file: the header line goes in once, before the first
// record of a new or emptied file, joined by the configured separator.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/file.h"
#include "pbx/leg/leg_file.h"
#include "support/control_standin.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

constexpr const char* comma_header =
    "domain,primary_cid,call_id,from,to,dir,type,start,connect,end,trunk,local,remote,recloc,cmc,ipadr,cqdr,"
    "ivr_ext,ivr_user\r\n";

class leg_file : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each case has its own file: ctest runs the cases as parallel
        // processes in one folder.
        file = std::string("leg_file_test/") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
               "/legs.csv";
        path = file.c_str();
        take_posted_commands();
        ctrl_run_mutex.lock("leg_file_test", 1);
        saved_separator = ctrl_read_registry(setting::cdr_field_seperator);
        ctrl_write_setting(setting::cdr_field_seperator, str(","));
        remove_file(str(path), true);
    }
    void TearDown() override
    {
        ctrl_write_setting(setting::cdr_field_seperator, saved_separator);
        remove_file(str(path), true);
        ctrl_run_mutex.unlock("leg_file_test", 2);
        take_posted_commands();
    }
    static std::string contents(const char* name)
    {
        std::ifstream in(name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string file;
    const char* path = nullptr;
    str saved_separator;
};

TEST_F(leg_file, header_goes_in_once_before_the_first_record)
{
    // The folders of the path do not exist yet: the append makes them.
    EXPECT_EQ(append_leg_record(str(path), str("1,a,b\r\n")), 1);
    EXPECT_EQ(contents(path), std::string(comma_header) + "1,a,b\r\n");
    EXPECT_EQ(append_leg_record(str(path), str("2,c,d\r\n")), 1);
    EXPECT_EQ(contents(path), std::string(comma_header) + "1,a,b\r\n2,c,d\r\n");
}

TEST_F(leg_file, blanks_around_the_name_are_trimmed)
{
    EXPECT_EQ(append_leg_record(str(" \t") + str(path) + str("\r\n"), str("x\r\n")), 1);
    EXPECT_EQ(contents(path), std::string(comma_header) + "x\r\n");
}

TEST_F(leg_file, an_empty_file_gets_the_header_again)
{
    ASSERT_TRUE(write_file(str(""), str(path)));
    EXPECT_EQ(append_leg_record(str(path), str("x\r\n")), 1);
    EXPECT_EQ(contents(path), std::string(comma_header) + "x\r\n");
}

TEST_F(leg_file, separator_change_applies_to_a_new_header_only)
{
    ctrl_write_setting(setting::cdr_field_seperator, str(";"));
    EXPECT_EQ(append_leg_record(str(path), str("1;a\r\n")), 1);
    const std::string semicolon_header =
        "domain;primary_cid;call_id;from;to;dir;type;start;connect;end;trunk;local;remote;recloc;cmc;ipadr;cqdr;"
        "ivr_ext;ivr_user\r\n";
    EXPECT_EQ(contents(path), semicolon_header + "1;a\r\n");
    // Lines already written stay as they are when the setting changes again.
    ctrl_write_setting(setting::cdr_field_seperator, str(","));
    EXPECT_EQ(append_leg_record(str(path), str("2,b\r\n")), 1);
    EXPECT_EQ(contents(path), semicolon_header + "1;a\r\n2,b\r\n");
}

TEST_F(leg_file, blank_or_unwritable_names_write_nothing)
{
    for (const char* name : {"", "   ", " \t\r\n"})
        EXPECT_EQ(append_leg_record(str(name), str("x\r\n")), 0) << "name '" << name << "'";
    // A folder cannot be opened as a file: nothing appended, 0 reported.
    create_parent_directories(str("leg_file_test/a_folder/x"));
    EXPECT_EQ(append_leg_record(str("leg_file_test/a_folder"), str("x\r\n")), 0);
}

}  // namespace
