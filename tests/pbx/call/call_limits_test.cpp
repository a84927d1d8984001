// Call limits of the system, a domain and its trunks, the redirect limit,
// night service and spam screening.
#include "pbx/call_test_fixture.h"
#include "pbx/call/call_limits.h"
#include "pbx/number/dialing_seams.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

class call_limits : public call_test {
protected:
    static constexpr int flag_a = 30;  // service flag "70"
    static constexpr int flag_b = 31;  // service flag "71"

    void SetUp() override
    {
        call_test::SetUp();
        for (int index : saved_settings)
            saved[index] = ctrl_read_registry(index);
        account(flag_a, "srvflags", "70");
        account(flag_b, "srvflags", "71");
    }
    void TearDown() override
    {
        for (int index : saved_settings)
            ctrl_write_registry(index, saved[index], false);
        call_test::TearDown();
    }
    void set_setting(int index, const char* value) { ctrl_write_registry(index, str(value), false); }
    void set_domain(const str& column, const char* value)
    {
        tbl_domains.set(domain, column, str(value), save::later);
    }
    // A call of the domain with a leg on each of the trunks ("" for a leg
    // that comes from no trunk); inbound as flagged.
    int trunk_call(std::vector<std::pair<const char*, bool>> legs)
    {
        const int call = new_call("extcall");
        int port = 100 + call * 10;
        for (const auto& [trunk, inbound] : legs) {
            const int leg = new_leg(call, inbound, std::to_string(port++).c_str());
            tbl_legs.set(leg, col::legs::trunk, str(trunk), save::later);
        }
        return call;
    }
    std::string night(const char* flags, const char* destinations)
    {
        return text(night_mode_destination(domain, str(flags), str(destinations)));
    }

    static constexpr int saved_settings[] = {setting::max_calls, setting::max_loop, setting::spam_threshold,
                                             setting::anonymous_spam_score};
    std::map<int, str> saved;
};

}  // namespace

TEST_F(call_limits, the_system_maximum_counts_every_call_of_every_domain)
{
    for (int i = 0; i < 99; i++)
        new_call("attendant");
    EXPECT_TRUE(check_call_limits(domain, 1, false));  // no maximum set
    set_setting(setting::max_calls, "100");
    EXPECT_TRUE(check_call_limits(domain, 1, false));
    // A paging request for two legs would pass the maximum.
    EXPECT_FALSE(check_call_limits(domain, 2, false));
    EXPECT_EQ(log_count("System has already 99 calls, rejecting additional 2 calls because of maximum 100"), 1);
    new_call("attendant");
    EXPECT_FALSE(check_call_limits(domain, 1, true));
    EXPECT_EQ(log_count("System has already 100 calls, rejecting additional 1 calls because of maximum 100"), 1);
}

TEST_F(call_limits, a_domain_maximum_counts_only_the_calls_of_that_domain)
{
    new_call("attendant");
    const int other = new_call("attendant");
    tbl_cobjs.set(other, col::cobjs::domain, str(domain + 1, 0), save::later);

    set_domain(col::domains::max_calls, "");
    EXPECT_TRUE(check_call_limits(domain, 1, false));
    set_domain(col::domains::max_calls, "2");
    EXPECT_TRUE(check_call_limits(domain, 1, false));
    EXPECT_FALSE(check_call_limits(domain, 2, false));
    EXPECT_EQ(log_count("Domain calls.example.com has already 1 calls, rejecting additional 2 calls because of maximum 2"),
              1);
    // 0 refuses every new call of the domain.
    set_domain(col::domains::max_calls, "0");
    EXPECT_FALSE(check_call_limits(domain, 1, false));
    EXPECT_EQ(log_count("Domain calls.example.com has already 1 calls, rejecting additional 1 calls because of maximum 0"),
              1);
}

TEST_F(call_limits, the_trunk_maximum_counts_trunk_legs_and_only_for_trunk_calls)
{
    trunk_call({{"1", true}, {"2", false}});  // one call, two trunk legs
    trunk_call({{"", true}, {"1", false}});
    set_domain(col::domains::max_trunk_calls, "3");
    set_domain(col::domains::max_trunk_notify, "4");
    const std::string event = "Trunk call threshold";

    EXPECT_TRUE(check_call_limits(domain, 5, false));  // not from a trunk: no trunk test
    EXPECT_EQ(event_mail_count(event), 0);

    EXPECT_FALSE(check_call_limits(domain, 1, true));
    EXPECT_EQ(log_count("Domain calls.example.com has already 3 trunk calls, rejecting additional call because of "
                        "maximum 3"),
              1);
    // The threshold notice sees the total with the new call.
    EXPECT_EQ(event_mails(), std::vector<std::string>{event_mail(
                                 event, "Domain calls.example.com has reached 4 trunk calls (threshold is 3, inbound 1, "
                                        "outbound 2)")});

    set_domain(col::domains::max_trunk_calls, "4");
    EXPECT_TRUE(check_call_limits(domain, 1, true));
    EXPECT_EQ(event_mail_count(event), 2);
    set_domain(col::domains::max_trunk_calls, "");
    EXPECT_TRUE(check_call_limits(domain, 100, true));
    EXPECT_EQ(event_mail_count(event), 2);  // no count without a maximum
}

TEST_F(call_limits, the_trunk_notice_is_mailed_once_the_threshold_is_reached)
{
    trunk_call({{"1", true}});
    set_domain(col::domains::max_trunk_calls, "10");
    // The notice gives the domain's maximum as its threshold.
    const std::string notice = "Domain calls.example.com has reached 2 trunk calls (threshold is 10, inbound 1, "
                               "outbound 0)";
    set_domain(col::domains::max_trunk_notify, "3");
    EXPECT_TRUE(check_call_limits(domain, 1, true));
    EXPECT_EQ(event_mail_count("Trunk call threshold"), 0);
    set_domain(col::domains::max_trunk_notify, "2");
    EXPECT_TRUE(check_call_limits(domain, 1, true));
    EXPECT_EQ(event_mails(), std::vector<std::string>{event_mail("Trunk call threshold", notice)});
}

TEST_F(call_limits, a_call_may_be_redirected_one_time_more_than_the_maximum)
{
    set_setting(setting::max_loop, "10");
    const int call = new_call("attendant");
    for (int i = 0; i < 11; i++)
        EXPECT_FALSE(check_redirect_limit(call)) << "redirection " << i + 1;
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::loop), "11");
    EXPECT_TRUE(check_redirect_limit(call));
    EXPECT_EQ(log_count("Too many redirections, configured 10, current 11"), 1);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::loop), "11");  // a refusal counts nothing

    // The default setting allows the same.
    set_setting(setting::max_loop, "10");
    const int fresh = new_call("attendant");
    tbl_cobjs.set(fresh, col::cobjs::loop, str("10"), save::later);
    EXPECT_FALSE(check_redirect_limit(fresh));
    EXPECT_TRUE(check_redirect_limit(fresh));
}

TEST_F(call_limits, night_service_takes_the_first_position_whose_condition_holds)
{
    struct row {
        const char* flags;
        const char* destinations;
        const char* expected;
        const char* log_line;
    };
    const row rows[] = {
        {"#t", "100", "100", "Night mode: Redirect all calls to 100"},
        {"#T", "100", "100", "Night mode: Redirect all calls to 100"},
        // Flag 70 is not active: its position is passed over; flag 71 is
        // not active either, which is what "#n" asks for.
        {"70 #n71", "100 200", "200", "Night mode: Goto night service 200"},
        {"70", "100", "", nullptr},
        // The shorter list ends the walk.
        {"70 #t", "100", "", nullptr},
        // Blank positions stay positions; an empty side skips the position.
        {"  #t", "1 2 3", "3", "Night mode: Redirect all calls to 3"},
        {"#t", " 300", "", nullptr},
        // "#n" before an account that is no service flag is passed over.
        {"#n40 #t", "100 200", "200", "Night mode: Redirect all calls to 200"},
        {"", "", "", nullptr},
    };
    for (const row& r : rows) {
        start_log_capture();
        EXPECT_EQ(night(r.flags, r.destinations), r.expected) << r.flags << " / " << r.destinations;
        if (r.log_line) {
            EXPECT_EQ(log_count(r.log_line), 1) << r.flags;
        }
        EXPECT_FALSE(log_has("Night mode: Account", true)) << r.flags;
    }
}

TEST_F(call_limits, night_service_names_a_condition_that_is_no_service_flag)
{
    EXPECT_EQ(night("Sales50 #t", "100 200"), "200");
    // The name is shown in lower case; the walk goes on.
    EXPECT_EQ(log_count("Night mode: Account sales50 is not a Service Flag"), 1);
    EXPECT_EQ(night("40", "100"), "");
    EXPECT_EQ(log_count("Night mode: Account 40 is not a Service Flag"), 1);
}

TEST_F(call_limits, night_service_destinations_are_normalised_to_the_dialling_form)
{
    EXPECT_EQ(night("#t", "(555)-12"), "55512");
    EXPECT_EQ(night("#t", "+1-212-555-0100"), "+12125550100");
}

TEST_F(call_limits, spam_screening_compares_the_score_with_the_nearest_threshold)
{
    const int call = new_call("attendant");
    struct row {
        const char* score;
        const char* user_score;
        const char* domain_score;
        const char* system_score;
        const char* user_threshold;
        const char* domain_threshold;
        const char* system_threshold;
        int account;
        bool spam;
        const char* log_tail;  // after "Call N: Considered SPAM because score "
    };
    const row rows[] = {
        {"black", "", "", "50", "", "", "100", alice, true, nullptr},
        {"white", "", "", "50", "", "", "0", alice, false, nullptr},
        {"adrbook", "", "", "50", "", "", "-5", alice, false, nullptr},
        // Equal counts as spam, the text still says "higher".
        {"75", "", "", "50", "", "", "75", alice, true, "75 is higher than system threshold 75"},
        {"74", "", "", "50", "", "", "75", alice, false, nullptr},
        {"80", "", "", "50", "90", "70", "75", alice, false, nullptr},
        {"80", "", "", "50", "", "70", "90", alice, true, "80 is higher than domain threshold 70"},
        {"80", "", "", "50", "80", "90", "90", alice, true, "80 is higher than user threshold 80"},
        // Without an account the account's threshold is not asked.
        {"80", "", "", "50", "80", "90", "90", 0, false, nullptr},
        {"80", "", "", "50", "", "", "", alice, true, "80 is higher than default threshold 75"},
        // Anonymous callers take the nearest anonymous score.
        {"anonymous", "", "", "50", "", "50", "75", alice, true,
         "50 (from system setting for anonymous) is higher than domain threshold 50"},
        {"anonymous", "", "", "50", "", "51", "75", alice, false, nullptr},
        {"anonymous", "", "60", "50", "", "", "60", alice, true,
         "60 (from domain setting for anonymous) is higher than system threshold 60"},
        {"anonymous", "90", "60", "50", "", "", "75", alice, true,
         "90 (from user setting for anonymous) is higher than system threshold 75"},
        {"anonymous", "90", "", "", "", "", "50", 0, true,
         "50 (from default setting for anonymous) is higher than system threshold 50"},
        // A score that is no number counts as 0; so does no score.
        {"lookup-text", "", "", "50", "", "1", "75", alice, false, nullptr},
        {"", "", "", "50", "", "0", "75", alice, true, " is higher than domain threshold 0"},
    };
    for (const row& r : rows) {
        start_log_capture();
        tbl_cobjs.set(call, col::cobjs::score, str(r.score), save::later);
        tbl_users.set(alice, col::users::anonymous_spam_score, str(r.user_score), save::later);
        set_domain(col::domains::anonymous_spam_score, r.domain_score);
        set_setting(setting::anonymous_spam_score, r.system_score);
        tbl_users.set(alice, col::users::spam_threshold, str(r.user_threshold), save::later);
        set_domain(col::domains::spam_threshold, r.domain_threshold);
        set_setting(setting::spam_threshold, r.system_threshold);
        EXPECT_EQ(is_spam_call(call, r.account, domain), r.spam) << r.score << " " << r.system_threshold;
        if (r.log_tail) {
            EXPECT_EQ(log_count("Call " + std::to_string(call) + ": Considered SPAM because score " + r.log_tail), 1)
                << r.score;
        }
    }
}
