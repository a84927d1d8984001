// A trunk's failover rule against the response code of a failed leg, and
// the failure mail that a failover sends.
#include "../call_test_fixture.h"
#include "pbx/extcall/trunk_failover.h"
#include "net/dictionary.h"
#include "support/queued_mails.h"

namespace {

class trunk_failover_test : public call_test {
protected:
    static constexpr int trunk = 3;

    void SetUp() override
    {
        call_test::SetUp();
        tbl_trunks.set(trunk, col::trunks::name, str("carrier"), save::later);
        tbl_trunks.set(trunk, col::trunks::domain, str(domain, 0), save::later);
    }
    // The failure mails sent so far, as the mail service notes them.
    static std::vector<std::string> mails()
    {
        return event_mails();
    }
};

}  // namespace

TEST_F(trunk_failover_test, the_rule_decides_on_the_code_and_each_failover_sends_one_mail)
{
    const struct {
        const char* rule;
        int code;
        bool failover;
    } cases[] = {
        {"only_5xx", 408, true},     {"only_5xx", 404, false},    {"only_5xx", 503, true},
        {"only_5xx", 500, true},     {"only_5xx", 486, false},    {"except_busy", 486, false},
        {"except_busy", 480, true},  {"except_busy", 503, true},  {"always", 486, true},
        {"always", 404, true},       {"", 503, false},            {"never", 503, false},
        {"ALWAYS", 486, false},      {"Only_5xx", 503, false},    {"always ", 486, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + std::to_string(c.code));
        tbl_trunks.set(trunk, col::trunks::failover, str(c.rule), save::later);
        hold_queued_mails();
        EXPECT_EQ(check_trunk_failover(trunk, c.code, str("2125550100"), str()), c.failover);
        EXPECT_EQ(mails().size(), c.failover ? 1u : 0u);
    }
}

TEST_F(trunk_failover_test, a_missing_trunk_reads_as_no_rule)
{
    EXPECT_FALSE(check_trunk_failover(99, 503, str("2125550100"), str()));
    EXPECT_FALSE(tbl_trunks.row_exists(99));
    EXPECT_TRUE(mails().empty());
}

// The texts come from the general file of the dictionary (English as the
// fallback); here each text is its item's name.
TEST_F(trunk_failover_test, the_mail_names_trunk_domain_code_and_number_with_the_extra_text)
{
    translation_dictionary().clear();
    for (const char* item : {"trunk_fail_subj1", "trunk_fail_subj2", "trunk_fail_body1", "trunk_fail_body2"})
        set_translation(str("g"), str(item), str("en"), str(item));
    tbl_trunks.set(trunk, col::trunks::failover, str("always"), save::later);
    EXPECT_TRUE(check_trunk_failover(trunk, 486, str("2125550100"), str()));
    EXPECT_EQ(mails(), std::vector<std::string>{event_mail("trunk_fail_subj1 carrier@calls.example.com "
                                                           "trunk_fail_subj2 486",
                                                           "trunk_fail_body1 2125550100 trunk_fail_body2\r\n")});

    hold_queued_mails();
    send_trunk_failure_email(trunk, 503, str("2125550100"), str("Service Unavailable"));
    EXPECT_EQ(mails(), std::vector<std::string>{event_mail("trunk_fail_subj1 carrier@calls.example.com "
                                                           "trunk_fail_subj2 503",
                                                           "trunk_fail_body1 2125550100 trunk_fail_body2\r\n\r\n"
                                                           "Service Unavailable")});
    translation_dictionary().clear();
}
