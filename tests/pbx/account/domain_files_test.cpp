// Which files a domain's settings may name for its callers to hear.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/domain_files.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

class domain_files : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("domain_files_test", 1);
        clear();
        ours = tbl_users.new_row(false);
        tbl_users.set(ours, col::users::domain, str("1"), save::later);
        theirs = tbl_users.new_row(false);
        tbl_users.set(theirs, col::users::domain, str("2"), save::later);
        for (const auto& [name, owner] : {std::pair{"audio_upload/ours.wav", "1"}, {"audio_upload/theirs.wav", "2"},
                                          {"audio_upload/shared.wav", ""}}) {
            const int row = tbl_audiofiles.new_row(false);
            tbl_audiofiles.set(row, col::audiofiles::name, str(name), save::later);
            tbl_audiofiles.set(row, col::audiofiles::domain, str(owner), save::later);
        }
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("domain_files_test", 2);
    }
    static void clear()
    {
        tbl_users.clear();
        tbl_audiofiles.clear();
    }
    int ours = 0, theirs = 0;
};

}  // namespace

TEST_F(domain_files, names_of_the_domain_and_of_others)
{
    const std::string o = std::to_string(ours), t = std::to_string(theirs);
    const struct {
        std::string name;
        bool allowed;
    } cases[] = {
        {"audio_upload/ours.wav", true},
        {"audio_upload/shared.wav", true},
        {"audio_upload/theirs.wav", false},
        {"./audio_upload//theirs.wav", false},
        {"audio_en/welcome.wav", true},
        {"space5", true},
        {"recordings/name" + o + ".wav", true},
        {"recordings/name" + t + ".wav", false},
        {"recordings/personal" + o + "-2.wav", true},
        {"recordings/ringback" + o + ".wav", true},
        {"recordings/ivr" + o + ".wav", true},
        {"recordings/pag" + t + ".wav", false},
        {"recordings/att" + o + ".wav", true},
        {"recordings/att3_" + o + ".wav", true},
        {"recordings/att3_" + t + ".wav", false},
        {"recordings/acd1_" + o + ".wav", true},
        {"recordings/acd" + o + ".wav", false},
        {"recordings/msg1.wav", false},
        {"recordings//msg1.wav", false},
        {"recordings/comment1.wav", false},
        {"recordings/alias1.wav", false},
        {"recordings/name99.wav", false},
        {"recordings/name.wav", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_file_of_domain(str(c.name.c_str()), 1), c.allowed) << c.name;
    EXPECT_TRUE(is_audio_row_of_domain(1, 1));
    EXPECT_FALSE(is_audio_row_of_domain(2, 1));
    EXPECT_TRUE(is_audio_row_of_domain(3, 1));
}
