// The notices to the operating system's log: one message per notice, at
// notice level, "PBX: " and the text up to its first zero byte.
#include <syslog.h>

#include <string>
#include <vector>

#include "system/system_fixture.h"
#include "system/system_log.h"

namespace {

std::vector<std::pair<int, std::string>> sent;

void keep(int priority, const char* message)
{
    sent.emplace_back(priority, message);
}

class system_log_test : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        sent.clear();
        set_system_log_sink(keep);
    }
    void TearDown() override
    {
        set_system_log_sink(nullptr);
        system_test::TearDown();
    }
};

TEST_F(system_log_test, notices_carry_the_text_up_to_a_zero_byte)
{
    struct notice_case {
        str text;
        const char* message;
    } cases[] = {
        {str("Starting up"), "PBX: Starting up"},
        {str("Restore config (10 bytes, session=1a2b3c4d)"), "PBX: Restore config (10 bytes, session=1a2b3c4d)"},
        {str("cut", 3) + str('\0', 1) + str("hidden"), "PBX: cut"},
        {str(), "PBX: "},
        {str("100% %s %n"), "PBX: 100% %s %n"},
    };
    for (const notice_case& c : cases) {
        sent.clear();
        syslog_notice(c.text);
        ASSERT_EQ(sent.size(), 1u) << c.message;
        EXPECT_EQ(sent[0].first, LOG_NOTICE);
        EXPECT_EQ(sent[0].second, c.message);
    }
}

} // namespace
