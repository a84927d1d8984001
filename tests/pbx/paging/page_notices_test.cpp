// The notices of a page: its parameters, the e-mail at its start or end,
// the action URL when it starts, and the failure notice of a message.
#include "pbx/paging/page_notices.h"

#include "../call_test_fixture.h"
#include "pbx/account/account_names.h"
#include "pbx/paging/hoot_call.h"
#include "pbx/mail/email_messages.h"
#include "pbx/outside/action_urls.h"
#include "pbx/outside/cloud_auth.h"
#include "support/event_mails.h"
#include "support/queued_mails.h"
#include "system/registry.h"

namespace {

class page_notices_test : public call_test {
protected:
    static constexpr int group = 32;  // paging group "82"
    void SetUp() override
    {
        call_test::SetUp();
        route_event_mails();
        tbl_hoots.clear();
        tbl_locations.clear();
        account(group, "hoots", "82");
    }
    void TearDown() override
    {
        unroute_event_mails();
        tbl_hoots.clear();
        tbl_locations.clear();
        call_test::TearDown();
    }
    int page_call()
    {
        const int call = new_call("hoot", "\"Ann Lee\" <sip:40@calls.example.com>", "<sip:82@calls.example.com>");
        tbl_cobjs.set(call, col::cobjs::iu, str(group, 0), save::later);
        tbl_cobjs.set(call, col::cobjs::is, str("s"), save::later);
        const int leg = new_leg(call, true, "5", alice);
        tbl_cobjs.set(call, col::cobjs::leg, str(leg, 0), save::later);
        return call;
    }
};

TEST_F(page_notices_test, the_parameters_name_caller_callee_group_and_location)
{
    const int call = page_call();
    std::map<str, str> p;
    add_page_parameters(tbl_cobjs.get(call, col::cobjs::leg).to_int(), call, domain, group, p);
    const struct {
        const char* key;
        const char* value;
    } rows[] = {{"cnam", "Ann Lee"},  {"from", "40"},           {"to", "82"},
                {"account", "82"},    {"location", "false"},    {"location-city", ""},
                {"location-name", ""}};
    for (const auto& r : rows)
        EXPECT_EQ(text(p[str(r.key)]), r.value) << r.key;
    EXPECT_EQ(p[str("name")], get_account_name_addr(group));
    EXPECT_GT(p[str("epoch")].to_int64(), 1700000000);
    EXPECT_EQ(p.size(), 17u);
}

TEST_F(page_notices_test, the_email_goes_at_the_start_or_the_end_as_the_group_says)
{
    const int call = page_call();
    struct row {
        const char* email;
        const char* emailstart;
        int64_t at_start;
        int64_t at_end;
    } const rows[] = {
        {"", "start", 0, 0},
        {"page@calls.example.com", "start", 1, 0},
        {"page@calls.example.com", "", 0, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.email) + " " + r.emailstart);
        tbl_hoots.set(group, col::hoots::email, str(r.email), save::later);
        tbl_hoots.set(group, col::hoots::emailstart, str(r.emailstart), save::later);
        int64_t before = int64_t(queued_mails().size());
        {
            hoot_call page(call, 0);
            notify_page_start(page);
        }
        EXPECT_EQ(int64_t(queued_mails().size()) - before, r.at_start);
        before = int64_t(queued_mails().size());
        if (str(r.emailstart) != "start") {
            hoot_call page(call, 0);
            send_page_email(page, true);
        }
        EXPECT_EQ(int64_t(queued_mails().size()) - before, r.at_end);
    }
}

TEST_F(page_notices_test, the_action_url_is_asked_for_the_group_and_its_answer_logged)
{
    // The HTTP client takes the request (its queue bound is a setting).
    ctrl_write_registry(setting::max_web_requests, str("500"), false);
    const int call = page_call();
    tbl_hoots.set(group, col::hoots::acturl_settings, str("{\"url\":\"http://127.0.0.1:9/page?s={state}\"}"),
                  save::later);
    {
        hoot_call page(call, 0);
        notify_page_start(page);
    }
    const std::vector<str> waiting = action_url_pending();
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting.back(), str(group, 0));
    hoot_action_url_result(str(group, 0), 204, str());
    EXPECT_EQ(log_count("hoot: ActionURL code 204 for 82"), 1);
}

TEST_F(page_notices_test, a_failed_message_is_reported_and_deleted)
{
    tbl_messages.clear();
    const int message = tbl_messages.new_row(false);
    tbl_messages.set(message, col::messages::from, str("40"), save::later);
    tbl_messages.set(message, col::messages::to, str("82"), save::later);
    send_page_failure_email(domain, message);
    EXPECT_FALSE(tbl_messages.row_exists(message));
    EXPECT_EQ(event_mails(), std::vector<std::string>{event_mail(
                                 "Page playback failed", "The system could not play back the message from 40 to 82.\r\n")});
    // A static page has no message: empty parties, nothing deleted.
    send_page_failure_email(domain, 0);
    EXPECT_EQ(event_mail_count("Page playback failed"), 2);
    tbl_messages.clear();
}

}  // namespace
